#include "toolkit/controls.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>

#include "toolkit/accessibility.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/icons.h"
#include "toolkit/layout.h"
#include "toolkit/scaling.h"
#include "toolkit/text_ink.h"
#include "toolkit/work_area.h"

namespace {

GdkColor ToGdk(Rgb c) {
  GdkColor g{};
  g.red = static_cast<guint16>(c.r * 257);
  g.green = static_cast<guint16>(c.g * 257);
  g.blue = static_cast<guint16>(c.b * 257);
  return g;
}

}  // namespace

void Control::SetEnabled(bool enabled) { gtk_widget_set_sensitive(outer_, enabled); }

bool Control::Enabled() const { return gtk_widget_get_sensitive(outer_); }

bool Control::HasFocus() const {
  GtkWidget* focus = focus_widget();
  return focus && gtk_widget_is_focus(focus);
}

void Control::TakeFocus() {
  if (GtkWidget* focus = focus_widget()) gtk_widget_grab_focus(focus);
}

void Control::SetFont(const FontSpec& font) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font.family.c_str());
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(desc,
                                           Scaled(font.pixel_height, scale_) * double(PANGO_SCALE));
  gtk_widget_modify_font(text_widget(), desc);
  pango_font_description_free(desc);
}

namespace {

// The room an entry needs to show each of `texts` unscrolled: the widest
// text, the space GTK keeps around it, and the frame.
GtkRequisition EntryRoom(GtkWidget* entry, const std::vector<std::string>& texts) {
  GtkBorder inner = {2, 2, 2, 2};  // GTK's own default
  if (const GtkBorder* own = gtk_entry_get_inner_border(GTK_ENTRY(entry))) {
    inner = *own;
  } else {
    GtkBorder* themed = nullptr;
    gtk_widget_style_get(entry, "inner-border", &themed, nullptr);
    if (themed) inner = *themed;
    gtk_border_free(themed);
  }
  int widest = 0, line_height = 0, overhang = 0;
  pango_layout_get_pixel_size(gtk_entry_get_layout(GTK_ENTRY(entry)), nullptr, &line_height);
  for (const std::string& text : texts) {
    PangoLayout* layout = gtk_widget_create_pango_layout(entry, text.c_str());
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    const Overhang o = InkOverhang(layout);
    widest = std::max(widest, width + 2 * o.across);
    overhang = std::max(overhang, o.down);
    g_object_unref(layout);
  }
  // A theme that draws the focus line outside the frame keeps room for it.
  gboolean interior_focus = TRUE;
  int focus_width = 0;
  gtk_widget_style_get(entry, "interior-focus", &interior_focus, "focus-line-width", &focus_width,
                       nullptr);
  const int focus = interior_focus ? 0 : focus_width;
  const GtkStyle* style = gtk_widget_get_style(entry);
  // One more pixel across for the cursor after the last character.
  return {widest + 1 + inner.left + inner.right + 2 * (style->xthickness + focus),
          line_height + 2 * (overhang + style->ythickness + focus)};
}

}  // namespace

// Runs after the widget has asked for the size it would like: never less
// than the scaled layout size. Fields ask for room for the texts the program
// puts in them, within their frame: what the user types scrolls. Buttons,
// check boxes and labels ask what GTK asks for them, which is what the
// theme draws around the text (borders, padding, focus line, indicator)
// and the text itself, ink included.
void Control::OnSizeRequest(GtkWidget* widget, void* requisition, void* self) {
  auto* r = static_cast<GtkRequisition*>(requisition);
  auto* control = static_cast<Control*>(self);
  GtkWidget* text = control->text_widget();
  if (control->sizing() == Sizing::kRoomForText && GTK_IS_ENTRY(text)) {
    // A drop-down list adds its arrow button beside the entry.
    const int beside = text == widget ? 0 : r->width - text->requisition.width;
    const GtkRequisition room = EntryRoom(text, control->fitted_texts());
    r->width = beside + room.width;
    // The arrow button shows no text: it may be squeezed to the entry's height.
    r->height = room.height;
  }
  r->width = std::max(r->width, control->min_width_);
  r->height = std::max(r->height, control->min_height_);
}

Button::Button(const std::string& caption) {
  outer_ = gtk_button_new_with_label(caption.c_str());
  g_signal_connect(outer_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* button = static_cast<Button*>(self);
                     if (button->on_click_) Guard(button->on_click_);
                   }),
                   this);
  KeepPaddedForInk(text_widget());
}

std::string Button::Caption() const { return gtk_button_get_label(GTK_BUTTON(outer_)); }

GtkWidget* Button::text_widget() const { return gtk_bin_get_child(GTK_BIN(outer_)); }

Edit::Edit(const std::string& text) : initial_text_(text) {
  outer_ = gtk_entry_new();
  SetText(text);
}

std::string Edit::Text() const { return gtk_entry_get_text(GTK_ENTRY(outer_)); }

void Edit::SetText(const std::string& text) { gtk_entry_set_text(GTK_ENTRY(outer_), text.c_str()); }

namespace {

// A suggestion matches when it holds the typed text anywhere, so that "usb"
// finds both /dev/ttyUSB0 and the by-id name of the same adapter. GTK hands
// over the typed text already normalised and case-folded.
gboolean SuggestionMatches(GtkEntryCompletion* completion, const gchar* key, GtkTreeIter* iter,
                           gpointer) {
  gchar* item = nullptr;
  gtk_tree_model_get(gtk_entry_completion_get_model(completion), iter, 0, &item, -1);
  if (!item) return FALSE;
  gchar* normalized = g_utf8_normalize(item, -1, G_NORMALIZE_ALL);
  gchar* folded = normalized ? g_utf8_casefold(normalized, -1) : nullptr;
  const gboolean match = folded && std::strstr(folded, key) != nullptr;
  g_free(folded);
  g_free(normalized);
  g_free(item);
  return match;
}

}  // namespace

void Edit::SetSuggestions(const std::vector<std::string>& suggestions) {
  if (suggestion_store_ && suggestions == suggestions_) return;
  suggestions_ = suggestions;
  if (!suggestion_store_) {
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    GtkEntryCompletion* completion = gtk_entry_completion_new();
    gtk_entry_completion_set_model(completion, GTK_TREE_MODEL(store));
    g_object_unref(store);  // the completion keeps it
    gtk_entry_completion_set_text_column(completion, 0);
    gtk_entry_completion_set_match_func(completion, SuggestionMatches, nullptr, nullptr);
    // By-id names are long: the list takes the width they need.
    gtk_entry_completion_set_popup_set_width(completion, FALSE);
    gtk_entry_set_completion(GTK_ENTRY(outer_), completion);
    g_object_unref(completion);  // the entry keeps it
    suggestion_store_ = store;
  }
  gtk_list_store_clear(suggestion_store_);
  for (const std::string& s : suggestions_) {
    GtkTreeIter it;
    gtk_list_store_append(suggestion_store_, &it);
    gtk_list_store_set(suggestion_store_, &it, 0, s.c_str(), -1);
  }
}

ComboBox::ComboBox(const std::vector<std::string>& items, int selected) : items_(items) {
  outer_ = gtk_combo_box_text_new_with_entry();
  for (const std::string& item : items) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(outer_), item.c_str());
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(outer_), selected);
  // Tab goes from the text straight to the next control, not to the arrow
  // button first; Alt+Down still opens the list.
  GList* chain = g_list_append(nullptr, text_widget());
  gtk_container_set_focus_chain(GTK_CONTAINER(outer_), chain);
  g_list_free(chain);
}

GtkWidget* ComboBox::text_widget() const { return gtk_bin_get_child(GTK_BIN(outer_)); }

std::string ComboBox::Text() const { return gtk_entry_get_text(GTK_ENTRY(text_widget())); }

void ComboBox::SetText(const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(text_widget()), text.c_str());
}

int ComboBox::ItemIndex() const { return gtk_combo_box_get_active(GTK_COMBO_BOX(outer_)); }

CheckBox::CheckBox(const std::string& caption) {
  outer_ = gtk_check_button_new_with_label(caption.c_str());
  KeepPaddedForInk(text_widget());
}

GtkWidget* CheckBox::text_widget() const { return gtk_bin_get_child(GTK_BIN(outer_)); }

std::string CheckBox::Caption() const { return gtk_button_get_label(GTK_BUTTON(outer_)); }

bool CheckBox::Checked() const { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(outer_)); }

void CheckBox::SetChecked(bool checked) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(outer_), checked);
}

Label::Label(const std::string& caption) {
  label_ = outer_ = gtk_label_new(caption.c_str());
  // Design positions are those of the text's top-left corner.
  gtk_misc_set_alignment(GTK_MISC(label_), 0.0f, 0.0f);
  KeepPaddedForInk(label_);
}

Label::Label(const std::string& caption, Rgb background, Rgb text) {
  // A GtkLabel has no window of its own to paint a background on; the event
  // box gives it one.
  outer_ = gtk_event_box_new();
  label_ = gtk_label_new(caption.c_str());
  gtk_misc_set_alignment(GTK_MISC(label_), 0.5f, 0.5f);
  gtk_label_set_justify(GTK_LABEL(label_), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(outer_), label_);
  SetColors(background, text);
  KeepPaddedForInk(label_);
}

std::string Label::Caption() const { return gtk_label_get_text(GTK_LABEL(label_)); }

void Label::SetCaption(const std::string& caption) {
  gtk_label_set_text(GTK_LABEL(label_), caption.c_str());
  // A GtkLabel places its text from its size request, which GTK would
  // measure again only in its next resize pass. Until then a paint places
  // the new text as if it were the old: a longer one shifted and cut by the
  // box, a shorter one off centre. And paints do come first: a log that
  // scrolls paints the whole window there and then (GtkTextView processes
  // the window's updates as it scrolls, from a step that runs before the
  // resize pass), and the pass repaints nothing when the label's place
  // stays the same. So the label measures its new text, in its new padding,
  // at once; its box still grows in the pass, which then repaints it.
  GtkRequisition measured;
  gtk_widget_size_request(label_, &measured);
}

void Label::SetColors(Rgb background, Rgb text) {
  GdkColor bg = ToGdk(background);
  GdkColor fg = ToGdk(text);
  for (GtkStateType state : {GTK_STATE_NORMAL, GTK_STATE_INSENSITIVE}) {
    gtk_widget_modify_bg(outer_, state, &bg);
    gtk_widget_modify_fg(label_, state, &fg);
  }
}

Memo::Memo(LogBound bound) : bound_(bound) {
  outer_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(outer_), GTK_POLICY_ALWAYS, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(outer_), GTK_SHADOW_IN);
  view_ = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_), GTK_WRAP_NONE);
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view_), FALSE);
  gtk_container_add(GTK_CONTAINER(outer_), view_);
  // Enter does not start a new line in the log: the log takes the key and
  // does nothing with it.
  g_signal_connect(view_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) {
                     return gboolean(event->keyval == GDK_Return || event->keyval == GDK_KP_Enter ||
                                     event->keyval == GDK_ISO_Enter);
                   }),
                   nullptr);
}

void Memo::Append(const std::string& line) { AppendLines({line}); }

void Memo::AppendLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
  GtkTextMark* insert = gtk_text_buffer_get_insert(buffer);
  GtkTextIter cursor, end;
  gtk_text_buffer_get_iter_at_mark(buffer, &cursor, insert);
  const bool follow = gtk_text_iter_is_end(&cursor);
  const bool empty = gtk_text_buffer_get_char_count(buffer) == 0;

  gtk_text_buffer_get_end_iter(buffer, &end);
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty() || !empty) text += '\n';
    text += line;
  }
  gtk_text_buffer_insert(buffer, &end, text.data(), static_cast<int>(text.size()));

  // The buffer keeps its line count: asking costs nothing.
  if (const int drop = bound_.LinesToDrop(gtk_text_buffer_get_line_count(buffer))) {
    GtkTextIter start, kept;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gtk_text_buffer_get_iter_at_line(buffer, &kept, drop);
    // A cursor among the lines that go moves to the first line kept.
    gtk_text_buffer_delete(buffer, &start, &kept);
  }

  if (follow) {
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
    gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(view_), insert);
  }
}

void Memo::Clear() {
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), "", 0);
  // The lines were many small blocks of the C library's heap, which it keeps
  // for the next ones unless told to give back what is free.
  malloc_trim(0);
}

std::string Memo::Text() const {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string result = text;
  g_free(text);
  return result;
}

int Memo::LineCount() const {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
  if (gtk_text_buffer_get_char_count(buffer) == 0) return 0;
  return gtk_text_buffer_get_line_count(buffer);
}

PaintBox::PaintBox() {
  outer_ = NewPictureArea();
  gtk_widget_set_can_focus(outer_, TRUE);
  // GTK redraws a widget when it takes or loses the focus, so the focus
  // line comes and goes with it.
  g_signal_connect(outer_, "expose-event", G_CALLBACK(&PaintBox::OnExpose), this);
}

PaintBox::~PaintBox() {
  if (image_) cairo_surface_destroy(image_);
}

int PaintBox::Width() const { return outer_->allocation.width; }

int PaintBox::Height() const { return outer_->allocation.height; }

void PaintBox::Draw(const std::function<void(cairo_t*, int, int)>& paint) {
  const int width = Width(), height = Height();
  if (!image_ || cairo_image_surface_get_width(image_) != width ||
      cairo_image_surface_get_height(image_) != height) {
    if (image_) cairo_surface_destroy(image_);
    image_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  cairo_t* cr = cairo_create(image_);
  paint(cr, width, height);
  cairo_destroy(cr);
  cairo_surface_flush(image_);
  gtk_widget_queue_draw(outer_);
}

int PaintBox::OnExpose(GtkWidget* widget, void* event, void* self) {
  auto* box = static_cast<PaintBox*>(self);
  auto* expose = static_cast<GdkEventExpose*>(event);
  // Without a picture the window's background shows through.
  if (box->image_) {
    Guard([&] {
      cairo_t* cr = gdk_cairo_create(widget->window);
      gdk_cairo_region(cr, expose->region);
      cairo_clip(cr);
      cairo_set_source_surface(cr, box->image_, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
    });
  }
  if (gtk_widget_has_focus(widget)) {
    gtk_paint_focus(widget->style, widget->window, gtk_widget_get_state(widget), &expose->area,
                    widget, "drawingarea", 0, 0, widget->allocation.width,
                    widget->allocation.height);
  }
  return box->image_ != nullptr;
}

Window::Window(const std::string& caption, Bounds bounds, double scale)
    : scale_(scale), bounds_(bounds) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
  // The window's size is fixed: its smallest and largest size are both its
  // own, so a tiling window manager (sway) floats it at that size instead of
  // tiling it. A tiled window is given another size and GTK 2 asks for its
  // own again, holding back every repaint until the manager answers, which
  // sway never does for a tiled window: it would show its first picture
  // for good.
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  fixed_ = gtk_fixed_new();
  g_signal_connect_after(fixed_, "size-request", G_CALLBACK(&Window::OnClientSizeRequest), this);
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  gtk_window_move(GTK_WINDOW(window_), Scaled(bounds.left, scale), Scaled(bounds.top, scale));
  if (!App().MainWindow()) App().SetMainWindow(window_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     auto* window = static_cast<Window*>(self);
                     if (window->on_close_) Guard(window->on_close_);
                     return gboolean(TRUE);  // the program decides when the window goes
                   }),
                   this);
  // Our own reference, so that window_ stays a valid object however the
  // window is destroyed.
  g_object_ref(window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<Window*>(self);
                     window->destroyed_ = true;
                     if (App().MainWindow() == window->window_) App().SetMainWindow(nullptr);
                     // Runs before GTK destroys the children.
                     if (!window->destroying_ && window->on_destroyed_)
                       Guard(window->on_destroyed_);
                   }),
                   this);
}

Window::~Window() {
  destroying_ = true;
  if (App().MainWindow() == window_) App().SetMainWindow(nullptr);
  // Widgets go with the window; the control objects only point at them.
  if (!destroyed_) gtk_widget_destroy(window_);
  g_object_unref(window_);
  controls_.clear();
}

void Window::Place(std::unique_ptr<Control> control, Bounds b) {
  control->scale_ = scale_;
  control->min_width_ = Scaled(b.width, scale_);
  control->min_height_ = Scaled(b.height, scale_);
  GtkWidget* w = control->widget();
  if (control->sizing() == Control::Sizing::kFixed) {
    gtk_widget_set_size_request(w, control->min_width_, control->min_height_);
  } else {
    g_signal_connect_after(w, "size-request", G_CALLBACK(&Control::OnSizeRequest), control.get());
  }
  gtk_fixed_put(GTK_FIXED(fixed_), w, Scaled(b.left, scale_), Scaled(b.top, scale_));
  controls_.push_back(std::move(control));
  layout_.push_back(b);
}

// Runs once the client area has had each control say the room it needs:
// places the controls for those needs and asks for a client area that holds
// them all. The places are set directly, not through gtk_fixed_move, which
// would ask for this size negotiation all over again; the allocation that
// follows puts each control there.
void Window::OnClientSizeRequest(GtkWidget* fixed, void* requisition, void* self) {
  auto* window = static_cast<Window*>(self);
  const double f = window->scale_;
  std::vector<Box> layout;
  std::vector<Size> needs;
  for (size_t i = 0; i < window->controls_.size(); ++i) {
    const Bounds& b = window->layout_[i];
    layout.push_back(
        {Scaled(b.left, f), Scaled(b.top, f), Scaled(b.width, f), Scaled(b.height, f)});
    GtkRequisition need = {0, 0};
    GtkWidget* w = window->controls_[i]->widget();
    if (gtk_widget_get_visible(w)) gtk_widget_get_child_requisition(w, &need);
    needs.push_back({need.width, need.height});
  }
  const Size client = {Scaled(window->bounds_.width, f), Scaled(window->bounds_.height, f)};
  // The smallest gap the layout keeps between a label and its field, and
  // the margin it keeps at the window's right edge.
  const Arrangement placed = Arrange(layout, needs, client, Scaled(4, f), Scaled(16, f));
  for (GList* l = GTK_FIXED(fixed)->children; l; l = l->next) {
    auto* child = static_cast<GtkFixedChild*>(l->data);
    for (size_t i = 0; i < window->controls_.size(); ++i) {
      if (window->controls_[i]->widget() != child->widget) continue;
      child->x = placed.boxes[i].left;
      child->y = placed.boxes[i].top;
    }
  }
  auto* r = static_cast<GtkRequisition*>(requisition);
  const int border = 2 * gtk_container_get_border_width(GTK_CONTAINER(fixed));
  r->width = placed.client.width + border;
  r->height = placed.client.height + border;
}

void Window::SetTabOrder(const std::vector<Control*>& order) {
  GList* chain = nullptr;
  for (Control* c : order) chain = g_list_append(chain, c->widget());
  gtk_container_set_focus_chain(GTK_CONTAINER(fixed_), chain);
  g_list_free(chain);
}

void Window::Show() {
  // The controls first, so that the window's size is known, and placed,
  // before it appears.
  gtk_widget_show_all(fixed_);
  GtkRequisition size;
  gtk_widget_size_request(window_, &size);
  const Box wanted = {Scaled(bounds_.left, scale_), Scaled(bounds_.top, scale_), size.width,
                      size.height};
  const Box placed = FitInArea(wanted, WorkArea(gtk_widget_get_screen(window_)));
  gtk_window_move(GTK_WINDOW(window_), placed.left, placed.top);
  gtk_widget_show(window_);
}

void Window::SetIcons(const std::vector<cairo_surface_t*>& images) {
  SetIconList(GTK_WINDOW(window_), images);
}

// Every text of the main window shows whole at the desktop's resolution,
// theme and font: each text's ink, as read back from the screen, is as large
// as the same text drawn alone with all the room it wants, and lies within
// the part of its control that shows it; no control overlaps another, and
// every control lies within the window. Fonts do not scale linearly, and
// themes draw borders, padding and focus lines of their own around a text,
// so a control scaled from its 96 dpi size alone may cut its text.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/form1.h"
#include "tests/app/desktop_dpi.h"
#include "tests/support/gui_test.h"
#include "toolkit/application.h"

namespace {

struct Rect {
  int x, y, width, height;
};

bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

Rect Allocation(GtkWidget* w) {
  return {w->allocation.x, w->allocation.y, w->allocation.width, w->allocation.height};
}

Rect Intersection(const Rect& a, const Rect& b) {
  const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  return {x, y, std::max(0, right - x), std::max(0, bottom - y)};
}

// A text of the window: the widget that draws it, and where its control
// shows it, in pixels of the toplevel window it is drawn in.
struct Text {
  GtkWidget* painted;  // the label or entry whose text colour is changed
  std::string text;
  Rect room;
};

// Where a text is seen on screen and the room that shows it.
struct Shown {
  std::string text;
  Rect ink;    // every pixel the text changes, as read back from the screen
  Rect room;   // where its control shows it
  Rect whole;  // its ink drawn alone with all the room it wants (size only)
};

// `window`'s origin on the screen.
void Origin(GdkWindow* window, int* x, int* y) { gdk_window_get_origin(window, x, y); }

// `r`, given in `window`'s pixels, in the pixels of `toplevel`'s window.
Rect InToplevel(GdkWindow* window, Rect r, GtkWidget* toplevel) {
  int wx = 0, wy = 0, tx = 0, ty = 0;
  Origin(window, &wx, &wy);
  Origin(toplevel->window, &tx, &ty);
  return {r.x + wx - tx, r.y + wy - ty, r.width, r.height};
}

// A widget's allocation in its toplevel's pixels.
Rect OnToplevel(GtkWidget* w) {
  return InToplevel(gtk_widget_get_parent_window(w), Allocation(w), gtk_widget_get_toplevel(w));
}

// Runs everything pending until nothing is: what GTK does when idle (new
// sizes, redrawing), drawn and sent to the X server, and the events that the
// server has sent back by then (a newly mapped window's exposures), until a
// round after the server has done all that was asked finds nothing more.
void Settle() {
  GdkDisplay* display = gdk_display_get_default();
  for (int round = 0; round < 100; ++round) {
    bool ran = false;
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) ran = true;
    gdk_window_process_all_updates();
    gdk_display_sync(display);
    if (!ran && !gdk_events_pending()) return;
  }
}

// What the screen shows of `toplevel`'s window, as read back from the X
// server once everything pending has been drawn.
GdkPixbuf* Grab(GtkWidget* toplevel) {
  Settle();
  return gdk_pixbuf_get_from_drawable(nullptr, toplevel->window, nullptr, 0, 0, 0, 0,
                                      toplevel->allocation.width, toplevel->allocation.height);
}

// The text of `w` painted in `color`, in every state: a label's foreground,
// an entry's text.
void Paint(GtkWidget* w, const GdkColor& color) {
  for (int state = GTK_STATE_NORMAL; state <= GTK_STATE_INSENSITIVE; ++state) {
    if (GTK_IS_ENTRY(w)) {
      gtk_widget_modify_text(w, static_cast<GtkStateType>(state), &color);
    } else {
      gtk_widget_modify_fg(w, static_cast<GtkStateType>(state), &color);
    }
  }
}

// Whether a pixel painted red in one reading and blue in the other is
// covered by the text: by a fifth of it at least, so that the faintest
// edges, which round away on one background and not on another, leave out.
bool Covered(const guchar* red, const guchar* blue) {
  int most = 0;
  for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(red[c]) - int(blue[c])));
  return most >= 255 / 5;
}

// How far (squared) the pixel (col, row) lies from `r`; 0 within it.
long Distance(const Rect& r, int col, int row) {
  const long dx = std::max({r.x - col, 0, col - (r.x + r.width - 1)});
  const long dy = std::max({r.y - row, 0, row - (r.y + r.height - 1)});
  return dx * dx + dy * dy;
}

// The pixels of `toplevel` that the texts of `painted` cover: those that
// change when only the texts' colour changes. The texts are painted red,
// then blue, and the screen read back each time; their own colours come
// back after. Each text draws within its control, and `reaches` (one per
// text, in `toplevel`'s pixels, none touching another) are those controls:
// a changed pixel belongs to the text whose reach holds it, and one outside
// them all to the text of the nearest, so that no changed pixel goes
// unaccounted for.
std::vector<Rect> InkOnScreen(const std::vector<GtkWidget*>& painted,
                              const std::vector<Rect>& reaches, GtkWidget* toplevel) {
  std::vector<GtkRcStyle*> own;
  for (GtkWidget* w : painted) own.push_back(gtk_rc_style_copy(gtk_widget_get_modifier_style(w)));
  for (GtkWidget* w : painted) Paint(w, GdkColor{0, 0xFFFF, 0, 0});
  GdkPixbuf* red = Grab(toplevel);
  for (GtkWidget* w : painted) Paint(w, GdkColor{0, 0, 0, 0xFFFF});
  GdkPixbuf* blue = Grab(toplevel);
  for (size_t i = 0; i < painted.size(); ++i) {
    gtk_widget_modify_style(painted[i], own[i]);
    g_object_unref(own[i]);
  }
  struct Bounds {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  };
  std::vector<Bounds> bounds(painted.size());
  if (red && blue) {
    // What lies off the screen is not shown, and reads back as anything.
    int x0 = 0, y0 = 0;
    Origin(toplevel->window, &x0, &y0);
    GdkScreen* screen = gtk_widget_get_screen(toplevel);
    const int width = std::min(gdk_pixbuf_get_width(red), gdk_screen_get_width(screen) - x0);
    const int height = std::min(gdk_pixbuf_get_height(red), gdk_screen_get_height(screen) - y0);
    const int stride = gdk_pixbuf_get_rowstride(red), bytes = gdk_pixbuf_get_n_channels(red);
    const guchar* a = gdk_pixbuf_get_pixels(red);
    const guchar* b = gdk_pixbuf_get_pixels(blue);
    for (int row = std::max(0, -y0); row < height; ++row) {
      for (int col = std::max(0, -x0); col < width; ++col) {
        const int at = row * stride + col * bytes;
        if (!Covered(a + at, b + at)) continue;
        size_t whose = 0;
        for (size_t i = 1; i < reaches.size(); ++i) {
          if (Distance(reaches[i], col, row) < Distance(reaches[whose], col, row)) whose = i;
        }
        Bounds& k = bounds[whose];
        k.left = std::min(k.left, col);
        k.right = std::max(k.right, col);
        k.top = std::min(k.top, row);
        k.bottom = std::max(k.bottom, row);
      }
    }
  }
  if (red) g_object_unref(red);
  if (blue) g_object_unref(blue);
  std::vector<Rect> inks;
  for (const Bounds& k : bounds) {
    inks.push_back(k.right < 0 ? Rect{0, 0, 0, 0}
                               : Rect{k.left, k.top, k.right - k.left + 1, k.bottom - k.top + 1});
  }
  return inks;
}

// Each text of `texts` in the same font and state, alone with all the room
// it asks for: the whole of its ink, seen the same way. The texts stand in
// columns 20 pixels apart, in as few windows as the screen holds.
std::vector<Rect> InksAlone(const std::vector<Text>& texts) {
  const int gap = 20;
  GdkScreen* screen = gdk_screen_get_default();
  const int screen_width = gdk_screen_get_width(screen);
  const int screen_height = gdk_screen_get_height(screen);
  std::vector<Rect> inks;
  size_t first = 0;  // the first text of the window being laid out
  while (first < texts.size()) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_set_border_width(GTK_CONTAINER(window), gap);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    std::vector<GtkWidget*> labels;
    int x = 0, y = 0, column_width = 0;
    for (size_t i = first; i < texts.size(); ++i) {
      GtkWidget* w = texts[i].painted;
      GtkWidget* label = gtk_label_new(texts[i].text.c_str());
      gtk_widget_modify_font(label, gtk_widget_get_style(w)->font_desc);
      if (GTK_IS_LABEL(w))
        gtk_label_set_attributes(GTK_LABEL(label), gtk_label_get_attributes(GTK_LABEL(w)));
      gtk_widget_set_sensitive(label, gtk_widget_is_sensitive(w));
      // Measured in its window, where it takes its font.
      gtk_fixed_put(GTK_FIXED(fixed), label, 0, 0);
      GtkRequisition size{};
      gtk_widget_size_request(label, &size);
      if (y > 0 && 2 * gap + y + size.height > screen_height) {  // a new column
        x += column_width + gap;
        y = column_width = 0;
      }
      if (!labels.empty() && 2 * gap + x + size.width > screen_width) {  // a new window
        gtk_widget_destroy(label);
        break;
      }
      gtk_fixed_move(GTK_FIXED(fixed), label, x, y);
      labels.push_back(label);
      y += size.height + gap;
      column_width = std::max(column_width, size.width);
    }
    gtk_widget_show_all(window);
    PumpUntil([window] { return gtk_widget_get_mapped(window); });
    std::vector<Rect> reaches;
    for (GtkWidget* label : labels) reaches.push_back(OnToplevel(label));
    const std::vector<Rect> seen = InkOnScreen(labels, reaches, window);
    inks.insert(inks.end(), seen.begin(), seen.end());
    gtk_widget_destroy(window);
    Settle();
    first += labels.size();
  }
  return inks;
}

// Moves a window larger than the screen so that `room`, in its pixels,
// lies on the screen, where it can be read back.
void OntoScreen(GtkWidget* toplevel, Rect room) {
  int x = 0, y = 0;
  Origin(toplevel->window, &x, &y);
  GdkScreen* screen = gtk_widget_get_screen(toplevel);
  const int to_x =
      std::min(std::max(x, -room.x), gdk_screen_get_width(screen) - room.x - room.width);
  const int to_y =
      std::min(std::max(y, -room.y), gdk_screen_get_height(screen) - room.y - room.height);
  if (to_x == x && to_y == y) return;
  gtk_window_move(GTK_WINDOW(toplevel), to_x, to_y);
  PumpUntil([&] {
    Origin(toplevel->window, &x, &y);
    return x == to_x && y == to_y;
  });
}

// A label draws within its own allocation, and within `room`.
Text LabelText(GtkWidget* label, Rect room) {
  return {label, gtk_label_get_text(GTK_LABEL(label)), Intersection(OnToplevel(label), room)};
}

// A label placed on the window: all of its allocation is its own.
Text PlainLabel(Control* c) { return LabelText(c->widget(), OnToplevel(c->widget())); }

// The status label draws in its own window, which cuts what lies outside.
Text OpaqueLabel(Control* c) {
  GtkWidget* box = c->widget();
  return LabelText(gtk_bin_get_child(GTK_BIN(box)), OnToplevel(box));
}

// Within the button's bevel and the part of it the label was given.
Text ButtonText(Control* c) {
  GtkWidget* button = c->widget();
  const GtkStyle* style = gtk_widget_get_style(button);
  Rect room = OnToplevel(button);
  room = {room.x + style->xthickness, room.y + style->ythickness,
          room.width - 2 * style->xthickness, room.height - 2 * style->ythickness};
  return LabelText(gtk_bin_get_child(GTK_BIN(button)), room);
}

// Beside the indicator: the part of the check box its label was given.
Text CheckBoxText(Control* c) {
  return LabelText(gtk_bin_get_child(GTK_BIN(c->widget())), OnToplevel(c->widget()));
}

// An entry draws its text in a window of its own, the text area. The
// focus stays away, so that no cursor or selection is drawn with the text.
Text EntryText(GtkWidget* entry) {
  gtk_window_set_focus(GTK_WINDOW(gtk_widget_get_toplevel(entry)), nullptr);
  GdkWindow* text_area = GTK_ENTRY(entry)->text_area;
  Rect area{};
  gdk_drawable_get_size(text_area, &area.width, &area.height);
  return {entry, gtk_entry_get_text(GTK_ENTRY(entry)),
          InToplevel(text_area, area, gtk_widget_get_toplevel(entry))};
}

Text FieldText(Control* c) { return EntryText(c->widget()); }
Text ComboText(Control* c) { return EntryText(gtk_bin_get_child(GTK_BIN(c->widget()))); }

// Seen whole: all of its ink on screen, and all of that where its control
// shows it. The text may cover a faint pixel more on one background than on
// another, never fewer.
void ExpectWhole(const char* name, const Shown& shown) {
  EXPECT_TRUE(shown.ink.width >= shown.whole.width && shown.ink.height >= shown.whole.height)
      << name << " \"" << shown.text << "\": " << shown.ink << " of it seen, " << shown.whole
      << " when alone";
  EXPECT_TRUE(Inside(shown.ink, shown.room))
      << name << " \"" << shown.text << "\": text " << shown.ink << " in " << shown.room;
}

struct Row {
  const char* name;
  Control* control;
  Text (*text)(Control*);
};

// One text to see: a control's own, or an item of a drop-down list, which
// shows each of its items in its field in turn.
struct Sight {
  const Row* row;
  int item;  // the item shown, or -1 for the control as it is
};

Rect Grown(const Rect& r, int by) {
  return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

Rect Union(const Rect& a, const Rect& b) {
  const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.width, b.x + b.width) - x,
          std::max(a.y + a.height, b.y + b.height) - y};
}

// The sights in groups read back together: no two of a group are of one
// control or of controls that touch, and each group fits on the screen.
std::vector<std::vector<Sight>> Groups(const std::vector<Sight>& sights) {
  GdkScreen* screen = gdk_screen_get_default();
  const Rect on_screen{0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
  std::vector<std::vector<Sight>> groups;
  std::vector<Rect> spans;  // each group's controls, all of them
  for (const Sight& sight : sights) {
    const Rect reach = OnToplevel(sight.row->control->widget());
    size_t g = 0;
    for (; g < groups.size(); ++g) {
      const Rect span = Union(spans[g], reach);
      if (span.width > on_screen.width || span.height > on_screen.height) continue;
      const bool apart = std::none_of(groups[g].begin(), groups[g].end(), [&](const Sight& other) {
        const Rect common = Intersection(Grown(OnToplevel(other.row->control->widget()), 1), reach);
        return other.row == sight.row || (common.width > 0 && common.height > 0);
      });
      if (apart) break;
    }
    if (g == groups.size()) {
      groups.emplace_back();
      spans.push_back(reach);
    }
    groups[g].push_back(sight);
    spans[g] = Union(spans[g], reach);
  }
  return groups;
}

// Each text within the room its control shows it in, each control within
// the window and clear of every other. The texts are read back a group at a
// time, each group of controls that do not touch.
void ExpectEveryTextWhole() {
  const Row rows[] = {
      {"E_PUERTO", Form1->E_PUERTO, FieldText},
      {"Label3", Form1->Label3, PlainLabel},
      {"Label4", Form1->Label4, PlainLabel},
      {"Label5", Form1->Label5, PlainLabel},
      {"E_VELOCIDAD", Form1->E_VELOCIDAD, ComboText},
      {"Label6", Form1->Label6, PlainLabel},
      {"E_BITS", Form1->E_BITS, FieldText},
      {"E_PARIDAD", Form1->E_PARIDAD, ComboText},
      {"Label7", Form1->Label7, PlainLabel},
      {"Label8", Form1->Label8, PlainLabel},
      {"E_BITSPARADA", Form1->E_BITSPARADA, ComboText},
      {"E_CONTROLSOFTWARE", Form1->E_CONTROLSOFTWARE, CheckBoxText},
      {"E_CONTROLHARDWARE", Form1->E_CONTROLHARDWARE, CheckBoxText},
      {"Btn_CONECTAR", Form1->Btn_CONECTAR, ButtonText},
      {"Btn_DESCONECTAR", Form1->Btn_DESCONECTAR, ButtonText},
      {"L_CONEXION", Form1->L_CONEXION, OpaqueLabel},
      {"Btn_SALIR", Form1->Btn_SALIR, ButtonText},
      {"Btn_LIMPIAR", Form1->Btn_LIMPIAR, ButtonText},
  };
  const Rect client = {0, 0, Form1->client()->allocation.width, Form1->client()->allocation.height};
  std::vector<Sight> sights;
  for (const Row& row : rows) {
    sights.push_back({&row, -1});
    // A drop-down list shows each of its items in its field in turn.
    if (row.text == ComboText) {
      auto* combo = static_cast<ComboBox*>(row.control);
      for (size_t i = 0; i < combo->Items().size(); ++i) sights.push_back({&row, int(i)});
    }
    EXPECT_TRUE(Inside(Allocation(row.control->widget()), client))
        << row.name << " " << Allocation(row.control->widget()) << " leaves the window " << client;
  }
  GtkWidget* toplevel = Form1->widget();
  std::vector<std::pair<const Row*, Shown>> seen;
  std::vector<Text> texts;
  for (const std::vector<Sight>& group : Groups(sights)) {
    std::vector<std::pair<ComboBox*, int>> selected;
    for (const Sight& sight : group) {
      if (sight.item < 0) continue;
      auto* combo = static_cast<ComboBox*>(sight.row->control);
      selected.push_back({combo, combo->ItemIndex()});
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo->widget()), sight.item);
    }
    Settle();  // the entries place their new texts when idle
    std::vector<GtkWidget*> painted;
    std::vector<Rect> reaches;
    Rect rooms{};
    const size_t first = texts.size();
    for (const Sight& sight : group) {
      texts.push_back(sight.row->text(sight.row->control));
      painted.push_back(texts.back().painted);
      reaches.push_back(OnToplevel(sight.row->control->widget()));
      rooms = painted.size() == 1 ? texts.back().room : Union(rooms, texts.back().room);
    }
    OntoScreen(toplevel, rooms);
    const std::vector<Rect> inks = InkOnScreen(painted, reaches, toplevel);
    for (size_t i = 0; i < group.size(); ++i) {
      const Text& text = texts[first + i];
      seen.push_back({group[i].row, {text.text, inks[i], text.room, {}}});
    }
    for (const auto& [combo, item] : selected) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo->widget()), item);
    }
  }
  const std::vector<Rect> wholes = InksAlone(texts);
  for (size_t i = 0; i < seen.size(); ++i) {
    seen[i].second.whole = wholes[i];
    ExpectWhole(seen[i].first->name, seen[i].second);
  }
  const Row more[] = {{"Memo1", Form1->Memo1, nullptr}, {"PaintBox1", Form1->PaintBox1, nullptr}};
  std::vector<Row> all(std::begin(rows), std::end(rows));
  all.insert(all.end(), std::begin(more), std::end(more));
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = i + 1; j < all.size(); ++j) {
      const Rect a = Allocation(all[i].control->widget());
      const Rect b = Allocation(all[j].control->widget());
      const Rect common = Intersection(a, b);
      EXPECT_TRUE(common.width == 0 || common.height == 0)
          << all[i].name << " " << a << " overlaps " << all[j].name << " " << b;
    }
  }
}

TEST(Clipping, EveryTextShowsWholeAtTheDesktopResolution) {
  const double dpi = DpiUnderTest();
  OpenForm1();
  EXPECT_DOUBLE_EQ(App().ScaleFactor(), dpi / 96);
  ExpectEveryTextWhole();
  CloseForm1();
}

// The status label changed as the reader hands a lost board and its return
// over, while the log scrolls: its caption shows whole and centred in its
// box after each change, in the desktop's theme and fonts.
TEST(Clipping, TheStatusCaptionShowsWholeAndCentredAfterEachChange) {
  DpiUnderTest();
  OpenForm1();
  for (LinkWatch::Event change : {LinkWatch::Event::kBack, LinkWatch::Event::kLost,
                                  LinkWatch::Event::kBack, LinkWatch::Event::kLost}) {
    FillLogToScroll();
    Form1->ShowLinkChange(LinkNews{change, {}});
    ExpectStatusCaptionWholeAndCentred(change == LinkWatch::Event::kLost ? "lost" : "back");
  }
  CloseForm1();
}

// Gives `field` a long `text` and has GTK measure it again: its width stays.
template <class Field>
void ExpectWidthKeptWith(Field* field, const std::string& text) {
  const int width = field->widget()->allocation.width;
  field->SetText(text);
  gtk_widget_queue_resize(field->widget());
  PumpFor(50);
  EXPECT_EQ(field->widget()->allocation.width, width) << text;
}

// What the user types scrolls within the field: a field never grows over its
// neighbours, however long its text and whenever GTK measures it again.
TEST(Clipping, FieldsKeepTheirWidthWhateverIsTyped) {
  DpiUnderTest();
  OpenForm1();
  ExpectWidthKeptWith(Form1->E_PUERTO, "/dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0");
  ExpectWidthKeptWith(Form1->E_VELOCIDAD, "4000000000000000000000");
  CloseForm1();
}

// A desktop font for every control much larger than the layout was made
// for: the fields and buttons, whose text fits their scaled size at any
// resolution, make room for it too, their neighbours move aside and the
// window grows to hold them.
TEST(Clipping, EveryTextShowsWholeWithALargerDesktopFont) {
  DpiUnderTest();
  GtkSettings* settings = gtk_settings_get_default();
  gchar* font = nullptr;
  g_object_get(settings, "gtk-font-name", &font, nullptr);
  const std::string desktop_font = font;
  g_free(font);
  gtk_settings_set_string_property(settings, "gtk-font-name", "Sans 24", "test");
  OpenForm1();
  ExpectEveryTextWhole();
  CloseForm1();
  gtk_settings_set_string_property(settings, "gtk-font-name", desktop_font.c_str(), "test");
}

}  // namespace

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

// Where a text is seen on screen and the room that shows it, in pixels of
// the toplevel window it is drawn in.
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

// What the screen shows of `toplevel`'s window, as read back from the X
// server once everything pending has been drawn.
GdkPixbuf* Grab(GtkWidget* toplevel) {
  PumpFor(20);
  gdk_window_process_all_updates();
  gdk_display_sync(gdk_display_get_default());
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

// The pixels of `toplevel` that the text of `w` covers: those that change
// when only the text's colour changes. The text is painted red, then blue,
// and the screen read back each time; `w`'s own colours come back after.
Rect InkOnScreen(GtkWidget* w, GtkWidget* toplevel) {
  GtkRcStyle* own = gtk_rc_style_copy(gtk_widget_get_modifier_style(w));
  Paint(w, GdkColor{0, 0xFFFF, 0, 0});
  GdkPixbuf* red = Grab(toplevel);
  Paint(w, GdkColor{0, 0, 0, 0xFFFF});
  GdkPixbuf* blue = Grab(toplevel);
  gtk_widget_modify_style(w, own);
  g_object_unref(own);
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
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
        left = std::min(left, col);
        right = std::max(right, col);
        top = std::min(top, row);
        bottom = std::max(bottom, row);
      }
    }
  }
  if (red) g_object_unref(red);
  if (blue) g_object_unref(blue);
  if (right < 0) return {0, 0, 0, 0};
  return {left, top, right - left + 1, bottom - top + 1};
}

// The same text in the same font and state, alone in a window of its own
// with all the room it asks for: the whole of its ink, seen the same way.
Rect InkAlone(GtkWidget* w, const std::string& text) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_modify_font(label, gtk_widget_get_style(w)->font_desc);
  if (GTK_IS_LABEL(w))
    gtk_label_set_attributes(GTK_LABEL(label), gtk_label_get_attributes(GTK_LABEL(w)));
  gtk_widget_set_sensitive(label, gtk_widget_is_sensitive(w));
  gtk_container_set_border_width(GTK_CONTAINER(window), 20);
  gtk_container_add(GTK_CONTAINER(window), label);
  gtk_widget_show_all(window);
  PumpUntil([window] { return gtk_widget_get_mapped(window); });
  const Rect ink = InkOnScreen(label, window);
  gtk_widget_destroy(window);
  PumpFor(20);
  return ink;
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

Shown Seen(GtkWidget* w, const std::string& text, Rect room) {
  OntoScreen(gtk_widget_get_toplevel(w), room);
  const Rect ink = InkOnScreen(w, gtk_widget_get_toplevel(w));
  return {text, ink, room, InkAlone(w, text)};
}

// A label draws within its own allocation, and within `room`.
Shown ShownByLabel(GtkWidget* label, Rect room) {
  return Seen(label, gtk_label_get_text(GTK_LABEL(label)), Intersection(OnToplevel(label), room));
}

// A label placed on the window: all of its allocation is its own.
Shown PlainLabel(Control* c) { return ShownByLabel(c->widget(), OnToplevel(c->widget())); }

// The status label draws in its own window, which cuts what lies outside.
Shown OpaqueLabel(Control* c) {
  GtkWidget* box = c->widget();
  return ShownByLabel(gtk_bin_get_child(GTK_BIN(box)), OnToplevel(box));
}

// Within the button's bevel and the part of it the label was given.
Shown ButtonText(Control* c) {
  GtkWidget* button = c->widget();
  const GtkStyle* style = gtk_widget_get_style(button);
  Rect room = OnToplevel(button);
  room = {room.x + style->xthickness, room.y + style->ythickness,
          room.width - 2 * style->xthickness, room.height - 2 * style->ythickness};
  return ShownByLabel(gtk_bin_get_child(GTK_BIN(button)), room);
}

// Beside the indicator: the part of the check box its label was given.
Shown CheckBoxText(Control* c) {
  return ShownByLabel(gtk_bin_get_child(GTK_BIN(c->widget())), OnToplevel(c->widget()));
}

// An entry draws its text in a window of its own, the text area. The
// focus stays away, so that no cursor or selection is drawn with the text.
Shown EntryText(GtkWidget* entry) {
  gtk_window_set_focus(GTK_WINDOW(gtk_widget_get_toplevel(entry)), nullptr);
  GdkWindow* text_area = GTK_ENTRY(entry)->text_area;
  Rect area{};
  gdk_drawable_get_size(text_area, &area.width, &area.height);
  return Seen(entry, gtk_entry_get_text(GTK_ENTRY(entry)),
              InToplevel(text_area, area, gtk_widget_get_toplevel(entry)));
}

Shown FieldText(Control* c) { return EntryText(c->widget()); }
Shown ComboText(Control* c) { return EntryText(gtk_bin_get_child(GTK_BIN(c->widget()))); }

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
  Shown (*shown)(Control*);
};

// Each text within the room its control shows it in, each control within
// the window and clear of every other.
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
  for (const Row& row : rows) {
    ExpectWhole(row.name, row.shown(row.control));
    // A drop-down list shows each of its items in its field in turn.
    if (row.shown == ComboText) {
      auto* combo = static_cast<ComboBox*>(row.control);
      const int selected = combo->ItemIndex();
      for (size_t i = 0; i < combo->Items().size(); ++i) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo->widget()), static_cast<int>(i));
        PumpFor(10);  // the entry places its new text when idle
        ExpectWhole(row.name, ComboText(combo));
      }
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo->widget()), selected);
    }
    EXPECT_TRUE(Inside(Allocation(row.control->widget()), client))
        << row.name << " " << Allocation(row.control->widget()) << " leaves the window " << client;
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
    Form1->ShowLinkChange(change);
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

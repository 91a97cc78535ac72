// Every text of the main window shows whole at the desktop's resolution,
// theme and font: each text's measured extent (its ink, as Pango lays it
// out) lies within the part of its control that shows it, no control
// overlaps another, and every control lies within the window. Fonts do not
// scale linearly, and themes draw borders, padding and focus lines of their
// own around a text, so a control scaled from its 96 dpi size alone may cut
// its text.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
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

// A text as drawn and the room that shows it, in the coordinates of the
// window both are drawn in.
struct Shown {
  std::string text;
  Rect ink;
  Rect room;
};

// What `layout` really draws when placed at (x, y): its ink as Pango
// measures it, widened to every pixel it is drawn on. Hinting and
// anti-aliasing put pixels a little outside the ink Pango reports (a
// descender's last row, for one), so the layout is drawn off screen, with
// its own font options, and the pixels it covers are counted.
Rect InkAt(PangoLayout* layout, int x, int y) {
  PangoRectangle ink;
  pango_layout_get_pixel_extents(layout, &ink, nullptr);
  if (ink.width == 0 || ink.height == 0) return {x, y, 0, 0};
  constexpr int kMargin = 4;
  const int width = ink.width + 2 * kMargin, height = ink.height + 2 * kMargin;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, kMargin - ink.x, kMargin - ink.y);
  pango_cairo_show_layout(cr, layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  int left = width, top = height, right = -1, bottom = -1;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      if (data[row * stride + col] == 0) continue;
      left = std::min(left, col);
      right = std::max(right, col);
      top = std::min(top, row);
      bottom = std::max(bottom, row);
    }
  }
  cairo_surface_destroy(surface);
  Rect drawn = {x + ink.x, y + ink.y, ink.width, ink.height};
  if (right < 0) return drawn;
  const Rect pixels = {x + ink.x - kMargin + left, y + ink.y - kMargin + top, right - left + 1,
                       bottom - top + 1};
  const int x0 = std::min(drawn.x, pixels.x), y0 = std::min(drawn.y, pixels.y);
  const int x1 = std::max(drawn.x + drawn.width, pixels.x + pixels.width);
  const int y1 = std::max(drawn.y + drawn.height, pixels.y + pixels.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// A label draws only within its own allocation, and within `room`.
Shown ShownByLabel(GtkWidget* label, Rect room) {
  int x = 0, y = 0;
  gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
  return {gtk_label_get_text(GTK_LABEL(label)), InkAt(gtk_label_get_layout(GTK_LABEL(label)), x, y),
          Intersection(Allocation(label), room)};
}

// A label placed on the window: all of its allocation is its own.
Shown PlainLabel(Control* c) { return ShownByLabel(c->widget(), Allocation(c->widget())); }

// The status label draws in its own window, which cuts what lies outside.
Shown OpaqueLabel(Control* c) {
  GtkWidget* box = c->widget();
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(box));
  return ShownByLabel(label, {0, 0, box->allocation.width, box->allocation.height});
}

// Within the button's bevel and the part of it the label was given.
Shown ButtonText(Control* c) {
  GtkWidget* button = c->widget();
  const GtkStyle* style = gtk_widget_get_style(button);
  Rect room = Allocation(button);
  room = {room.x + style->xthickness, room.y + style->ythickness,
          room.width - 2 * style->xthickness, room.height - 2 * style->ythickness};
  return ShownByLabel(gtk_bin_get_child(GTK_BIN(button)), room);
}

// Beside the indicator: the part of the check box its label was given.
Shown CheckBoxText(Control* c) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(c->widget()));
  return ShownByLabel(label, Intersection(Allocation(label), Allocation(c->widget())));
}

// An entry draws its text in a window of its own, the text area.
Shown EntryText(GtkWidget* entry) {
  int x = 0, y = 0;
  gtk_entry_get_layout_offsets(GTK_ENTRY(entry), &x, &y);
  Rect area{};
  gdk_window_get_geometry(GTK_ENTRY(entry)->text_area, &area.x, &area.y, &area.width, &area.height,
                          nullptr);
  return {gtk_entry_get_text(GTK_ENTRY(entry)), InkAt(gtk_entry_get_layout(GTK_ENTRY(entry)), x, y),
          area};
}

Shown FieldText(Control* c) { return EntryText(c->widget()); }
Shown ComboText(Control* c) { return EntryText(gtk_bin_get_child(GTK_BIN(c->widget()))); }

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
    const Shown shown = row.shown(row.control);
    EXPECT_TRUE(Inside(shown.ink, shown.room))
        << row.name << " \"" << shown.text << "\": text " << shown.ink << " in " << shown.room;
    // A drop-down list shows each of its items in its field in turn.
    if (row.shown == ComboText) {
      auto* combo = static_cast<ComboBox*>(row.control);
      const int selected = combo->ItemIndex();
      for (size_t i = 0; i < combo->Items().size(); ++i) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo->widget()), static_cast<int>(i));
        PumpFor(10);  // the entry places its new text when idle
        const Shown item = ComboText(combo);
        EXPECT_TRUE(Inside(item.ink, item.room))
            << row.name << " \"" << item.text << "\": text " << item.ink << " in " << item.room;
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

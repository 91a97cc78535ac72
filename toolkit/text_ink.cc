#include "toolkit/text_ink.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace {

// The pixels `layout` colours when drawn, relative to its origin: its ink
// as Pango reports it, widened to what hinting and anti-aliasing really
// colour around it (a pixel or two at large sizes). Found by drawing it off
// screen with its own font options.
PangoRectangle DrawnExtents(PangoLayout* layout) {
  PangoRectangle ink;
  pango_layout_get_pixel_extents(layout, &ink, nullptr);
  if (ink.width == 0 || ink.height == 0) return ink;
  constexpr int kMargin = 8;
  const int width = ink.width + 2 * kMargin, height = ink.height + 2 * kMargin;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, kMargin - ink.x, kMargin - ink.y);
  pango_cairo_show_layout(cr, layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  int left = kMargin, top = kMargin;
  int right = kMargin + ink.width, bottom = kMargin + ink.height;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      if (data[row * stride + col] == 0) continue;
      left = std::min(left, col);
      right = std::max(right, col + 1);
      top = std::min(top, row);
      bottom = std::max(bottom, row + 1);
    }
  }
  cairo_surface_destroy(surface);
  return {ink.x - kMargin + left, ink.y - kMargin + top, right - left, bottom - top};
}

// A label is laid out and drawn from its logical extents; padding it by its
// ink's overhang, on both sides, keeps all of the drawn text within the
// room it asks for, wherever it is aligned.
void PadForInk(GtkWidget* label) {
  const Overhang o = InkOverhang(gtk_label_get_layout(GTK_LABEL(label)));
  int xpad = 0, ypad = 0;
  gtk_misc_get_padding(GTK_MISC(label), &xpad, &ypad);
  if (xpad != o.across || ypad != o.down) gtk_misc_set_padding(GTK_MISC(label), o.across, o.down);
}

}  // namespace

Overhang InkOverhang(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  const PangoRectangle ink = DrawnExtents(layout);
  if (ink.width == 0 || ink.height == 0) return {};  // no text, nothing drawn
  Overhang o;
  o.across = std::max({0, logical.x - ink.x, ink.x + ink.width - (logical.x + logical.width)});
  o.down = std::max({0, logical.y - ink.y, ink.y + ink.height - (logical.y + logical.height)});
  return o;
}

void KeepPaddedForInk(GtkWidget* label) {
  auto pad = +[](GtkWidget* w) { PadForInk(w); };
  g_signal_connect_after(label, "style-set", G_CALLBACK(pad), nullptr);
  g_signal_connect_after(label, "notify::label", G_CALLBACK(pad), nullptr);
  PadForInk(label);
}

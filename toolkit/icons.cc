/*
 * Converts cairo images to the pixbufs GTK takes as window icons. Each image is copied pixel by
 * pixel, undoing cairo's alpha premultiplication on the way.
 */
#include "toolkit/icons.h"

#include <gtk/gtk.h>

#include <cstdint>

namespace {

// One pixel of cairo's premultiplied native-endian ARGB as the straight RGBA
// bytes a pixbuf holds.
void StraightRgba(uint32_t argb, guchar* out) {
  const unsigned a = argb >> 24;
  // Adding a / 2 rounds to nearest: alpha 128 with a stored 64 gives (16320 + 64) / 128 = 128.
  // Alpha 0 would divide by zero, so it yields 0.
  auto unpremultiply = [a](unsigned c) { return a ? guchar((c * 255 + a / 2) / a) : 0; };
  out[0] = unpremultiply((argb >> 16) & 0xff);
  out[1] = unpremultiply((argb >> 8) & 0xff);
  out[2] = unpremultiply(argb & 0xff);
  out[3] = guchar(a);
}

// A new pixbuf with the pixels of `image`, an ARGB32 image surface.
GdkPixbuf* PixbufFromImage(cairo_surface_t* image) {
  const int w = cairo_image_surface_get_width(image);
  const int h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  // Finishes pending drawing, so that the bytes read below are current.
  cairo_surface_flush(image);
  const unsigned char* src = cairo_image_surface_get_data(image);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  guchar* dst = gdk_pixbuf_get_pixels(pixbuf);
  const int dst_stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < h; ++y) {
    // Rows may end in padding, so source and target each advance by their own stride.
    const auto* row = reinterpret_cast<const uint32_t*>(src + y * stride);
    guchar* out = dst + y * dst_stride;
    for (int x = 0; x < w; ++x) StraightRgba(row[x], out + 4 * x);
  }
  return pixbuf;
}

}  // namespace

void SetIconList(GtkWindow* window, const std::vector<cairo_surface_t*>& images) {
  GList* list = nullptr;
  for (cairo_surface_t* image : images) list = g_list_append(list, PixbufFromImage(image));
  gtk_window_set_icon_list(window, list);
  gtk_window_set_default_icon_list(list);
  // GTK holds its own references by now; this drops ours along with the list.
  g_list_free_full(list, g_object_unref);
}

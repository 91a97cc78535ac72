// Reading back what a widget shows on the X server. Kept apart from
// gui_test.cc, whose toolkit headers have a Window class that the X headers
// would clash with.
//
// The pixel is read with a plain GetImage on the native window the widget
// draws into, as another client would. GDK's own read-back
// (gdk_pixbuf_get_from_drawable) copies the area into a shared-memory
// pixmap when the server lets it, and every such copy brings a NoExpose
// event: polled in a loop, those events keep GDK's event source ready
// before every turn of the main loop, and GTK's repaint, which waits at a
// lower priority, never runs, so the picture never changes while the test
// looks at it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <vector>

#include "tests/support/gui_test.h"

namespace {

// One colour channel of `pixel` scaled to 0..255.
unsigned Channel(unsigned long pixel, guint32 mask, int shift, int precision) {
  const unsigned long max = (1ul << precision) - 1;
  return unsigned(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

std::vector<unsigned> ScreenPixels(GtkWidget* widget, int x, int y, int width, int height) {
  gdk_display_sync(gdk_display_get_default());
  // A widget with a window of its own draws at that window's origin; one
  // without draws at its allocation within its parent's window.
  if (!gtk_widget_get_has_window(widget)) {
    x += widget->allocation.x;
    y += widget->allocation.y;
  }
  // GDK's child windows mostly live in the client only; the X window is the
  // first ancestor that has one on the server (asking a child for its X id
  // would make it native and change the window under test).
  GdkWindow* window = widget->window;
  while (!gdk_window_has_native(window)) {
    int left = 0, top = 0;
    gdk_window_get_position(window, &left, &top);
    x += left;
    y += top;
    window = gdk_window_get_parent(window);
  }
  GdkVisual* visual = gdk_drawable_get_visual(window);
  // Outside the screen or the window, the server answers BadMatch.
  gdk_error_trap_push();
  XImage* image = XGetImage(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), x, y,
                            unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  gdk_error_trap_pop();
  if (!image) return {};
  std::vector<unsigned> pixels;
  pixels.reserve(size_t(width) * size_t(height));
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      pixels.push_back(Channel(pixel, visual->red_mask, visual->red_shift, visual->red_prec) << 16 |
                       Channel(pixel, visual->green_mask, visual->green_shift, visual->green_prec)
                           << 8 |
                       Channel(pixel, visual->blue_mask, visual->blue_shift, visual->blue_prec));
    }
  }
  XDestroyImage(image);
  return pixels;
}

unsigned ScreenPixel(GtkWidget* widget, int x, int y) {
  const std::vector<unsigned> pixel = ScreenPixels(widget, x, y, 1, 1);
  return pixel.empty() ? 0xFFFFFFFF : pixel[0];
}

/*
 * Starts from the whole screen and narrows it to one desktop's rectangle, using two root window
 * properties: the first gives the index into the second's list.
 */
#include "toolkit/work_area.h"

#include <gdk/gdk.h>

Box WorkArea(GdkScreen* screen) {
  Box area = {0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
  GdkWindow* root = gdk_screen_get_root_window(screen);
  GdkAtom cardinal = gdk_atom_intern_static_string("CARDINAL");
  long desktop = 0;
  GdkAtom type;
  int format = 0, length = 0;
  guchar* data = nullptr;
  if (gdk_property_get(root, gdk_atom_intern_static_string("_NET_CURRENT_DESKTOP"), cardinal, 0, 1,
                       FALSE, &type, &format, &length, &data)) {
    // 32-bit properties come back as longs.
    if (format == 32 && length >= int(sizeof(long))) desktop = reinterpret_cast<long*>(data)[0];
    g_free(data);
  }
  data = nullptr;
  if (gdk_property_get(root, gdk_atom_intern_static_string("_NET_WORKAREA"), cardinal, 0, 1024,
                       FALSE, &type, &format, &length, &data)) {
    const long* values = reinterpret_cast<long*>(data);
    // Length is in bytes: with 8-byte longs, 64 bytes make 8 values, two desktops of four.
    const long count = format == 32 ? length / long(sizeof(long)) : 0;
    // Desktop 2 needs 12 values; given only 8, the first desktop's rectangle is used.
    if (desktop < 0 || 4 * desktop + 4 > count) desktop = 0;
    // Checked again because even desktop 0 may lack its four values; area then stays the full
    // screen.
    if (count >= 4 * desktop + 4 && values[4 * desktop + 2] > 0 && values[4 * desktop + 3] > 0) {
      area = {int(values[4 * desktop]), int(values[4 * desktop + 1]), int(values[4 * desktop + 2]),
              int(values[4 * desktop + 3])};
    }
    g_free(data);
  }
  return area;
}

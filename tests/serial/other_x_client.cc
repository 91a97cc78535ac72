/*
 * Sends one request about a realized widget's X window over a second, short-lived connection to
 * the default display.
 */
#include "tests/serial/other_x_client.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

bool DestroyFromAnotherClient(GtkWidget* window) {
  Display* other = XOpenDisplay(nullptr);
  if (other == nullptr) return false;
  XDestroyWindow(other, GDK_WINDOW_XID(gtk_widget_get_window(window)));
  XCloseDisplay(other);  // sends the request
  return true;
}

bool KillClientFromAnotherClient(GtkWidget* window) {
  Display* other = XOpenDisplay(nullptr);
  if (other == nullptr) return false;
  // The id only identifies its owner: all windows of that connection go, not just this one.
  XKillClient(other, GDK_WINDOW_XID(gtk_widget_get_window(window)));
  XCloseDisplay(other);
  return true;
}

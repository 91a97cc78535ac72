/*
 * Asks the X server about windows and sends it pointer input over GDK's own connection. The _NET_
 * queries go through Property32, whose empty vector means unset, unreadable or of another type,
 * and the callers turn that into false, 0 or an empty list. Nothing is cached, so two calls in a
 * row may see different states while the window manager is still reacting. OtherApplication opens
 * a second connection, which makes its window a separate client's.
 */
#include "tests/app/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace {

Display* Dpy() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

Atom Intern(const char* name) { return XInternAtom(Dpy(), name, False); }

// A property of 32-bit items (windows, atoms, cardinals); empty when unset.
std::vector<unsigned long> Property32(Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // The length is counted in 32-bit units, so at most 1024 items come back. A property of another
  // type gives Success with a count of 0.
  if (XGetWindowProperty(Dpy(), w, Intern(name), 0, 1024, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  // Xlib may hand over a buffer even when the branch above was not taken, so it is freed here for
  // both cases.
  if (data) XFree(data);
  return items;
}

}  // namespace

unsigned long XidOf(GtkWidget* toplevel) { return GDK_WINDOW_XID(toplevel->window); }

bool WindowManagerRunning() {
  return !Property32(DefaultRootWindow(Dpy()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

std::vector<unsigned long> Stacking() {
  return Property32(DefaultRootWindow(Dpy()), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

bool Managed(unsigned long window) {
  const auto stack = Stacking();
  return std::find(stack.begin(), stack.end(), window) != stack.end();
}

// Both positions come from one snapshot, so they can be compared: with a stack of {A, B, C}, C
// over A is 2 > 0, true. A window is not above itself.
bool StackedAbove(unsigned long upper, unsigned long lower) {
  const auto stack = Stacking();
  const auto u = std::find(stack.begin(), stack.end(), upper);
  const auto l = std::find(stack.begin(), stack.end(), lower);
  return u != stack.end() && l != stack.end() && u > l;
}

unsigned long ActiveWindow() {
  const auto active = Property32(DefaultRootWindow(Dpy()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active.empty() ? 0 : active[0];
}

unsigned long TransientFor(unsigned long window) {
  Window parent = None;
  return XGetTransientForHint(Dpy(), window, &parent) ? parent : 0;
}

bool HasState(unsigned long window, const std::string& state) {
  const auto states = Property32(window, "_NET_WM_STATE", XA_ATOM);
  return std::find(states.begin(), states.end(), Intern(state.c_str())) != states.end();
}

std::vector<unsigned long> FrameExtents(unsigned long window) {
  return Property32(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
}

SizeLimits SizeLimitsOf(unsigned long window) {
  SizeLimits limits;
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  if (XGetWMNormalHints(Dpy(), window, hints, &supplied)) {
    // A size pair means something only when its flag is set; otherwise the zeros stay.
    if (hints->flags & PMinSize) {
      limits.min_width = hints->min_width;
      limits.min_height = hints->min_height;
    }
    if (hints->flags & PMaxSize) {
      limits.max_width = hints->max_width;
      limits.max_height = hints->max_height;
    }
  }
  XFree(hints);
  return limits;
}

void ClickAt(int x, int y) {
  // The button events carry no position and land where the pointer is, so the move goes first.
  XTestFakeMotionEvent(Dpy(), -1, x, y, CurrentTime);
  XTestFakeButtonEvent(Dpy(), 1, True, CurrentTime);
  XTestFakeButtonEvent(Dpy(), 1, False, CurrentTime);
  // Waits until the server has handled the events, not until the window manager has acted on them.
  XSync(Dpy(), False);
}

OtherApplication::OtherApplication(int x, int y, int width, int height) {
  Display* display = XOpenDisplay(DisplayString(Dpy()));
  if (!display) return;
  display_ = display;
  window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0,
                                WhitePixel(display, DefaultScreen(display)));
  // Where it asks to be, not where the window manager would place it.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, window_, &hints);
  // Takes the focus as a toolkit's window does.
  XWMHints wm_hints{};
  wm_hints.flags = InputHint | StateHint;
  wm_hints.input = True;
  wm_hints.initial_state = NormalState;
  XSetWMHints(display, window_, &wm_hints);
  XStoreName(display, window_, "otra aplicacion");
  // The hints are in place by now because the window manager reads them when it handles the map
  // request.
  XMapWindow(display, window_);
  // This connection has no event loop to flush it, so without the sync the requests could stay in
  // Xlib's buffer.
  XSync(display, False);
}

OtherApplication::~OtherApplication() {
  if (!display_) return;
  // Closing the connection makes the server destroy the window too.
  XCloseDisplay(static_cast<Display*>(display_));
}

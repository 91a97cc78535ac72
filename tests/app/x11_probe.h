// What the window manager and the X server say about our windows, and real
// clicks through the X server (XTest). Kept apart from the toolkit's headers,
// whose Window class the X headers would clash with.
#pragma once

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

// The X window of a realized top-level widget.
unsigned long XidOf(GtkWidget* toplevel);

// Whether a window manager runs on the display (it has announced itself).
bool WindowManagerRunning();
// The managed windows from bottom to top, as the window manager stacks them.
std::vector<unsigned long> Stacking();
bool Managed(unsigned long window);
// Whether `upper` is stacked above `lower`; false unless both are managed.
bool StackedAbove(unsigned long upper, unsigned long lower);
// The window the window manager has given the focus (_NET_ACTIVE_WINDOW),
// or 0 when none.
unsigned long ActiveWindow();
// WM_TRANSIENT_FOR of `window`, or 0 when it has none.
unsigned long TransientFor(unsigned long window);
// Whether `window`'s _NET_WM_STATE holds `state` (e.g. "_NET_WM_STATE_MODAL").
bool HasState(unsigned long window, const std::string& state);
// The window manager's frame around `window`: left, right, top, bottom.
std::vector<unsigned long> FrameExtents(unsigned long window);

// The smallest and largest sizes `window` asks the window manager for, from
// its WM_NORMAL_HINTS; 0 where it gives none.
struct SizeLimits {
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};
SizeLimits SizeLimitsOf(unsigned long window);

// A real click of the first button at (x, y) on the screen.
void ClickAt(int x, int y);

// A window of another application: a client of its own on the same display,
// `width` x `height` at (x, y), mapped and left to the window manager.
class OtherApplication {
 public:
  OtherApplication(int x, int y, int width, int height);
  ~OtherApplication();
  OtherApplication(const OtherApplication&) = delete;
  OtherApplication& operator=(const OtherApplication&) = delete;
  unsigned long window() const { return window_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

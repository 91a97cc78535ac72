// X errors once the application has started: an error about a window of our
// own that is already gone, as when a window killer destroys our window while
// GDK still draws into it, lets the program go on; an error about another
// client's window still ends it, as GDK's own handler does.
#include "toolkit/application.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

// Xlib last: its macros (None, Bool) would clash with the test framework's names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

// In the child process of a death test: the application's start-up, then a
// request about a window that `owner` made and destroyed, refused by the
// server with BadWindow; the child ends with status 0 if the program went on.
void MapAGoneWindowOf(Display* owner) {
  int argc = 0;
  char** argv = nullptr;
  App().Init(&argc, &argv);
  Display* ours = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  if (!owner) owner = ours;
  const Window gone = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(owner, gone);
  XSync(owner, False);
  XMapWindow(ours, gone);
  XSync(ours, False);
  std::exit(0);
}

TEST(XErrors, AnErrorAboutAWindowOfOurOwnThatIsGoneLetsTheProgramGoOn) {
  EXPECT_EXIT(MapAGoneWindowOf(nullptr), ::testing::ExitedWithCode(0), "");
}

TEST(XErrors, AnErrorAboutAnotherClientsWindowEndsTheProgram) {
  EXPECT_DEATH(
      {
        Display* other = XOpenDisplay(nullptr);
        if (!other) std::exit(0);  // no death: the test fails
        MapAGoneWindowOf(other);
      },
      "");
}

}  // namespace

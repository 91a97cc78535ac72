// The window under a real window manager (Openbox or Metacity, started by
// the ctest entry): its close box ends the program with status 0, and the
// message box and the standard error dialog belong to the main window:
// transient for it, modal, kept above it but not above other applications,
// centred on the screen. Clicks are real ones, through the X server and the
// manager.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/texts.h"
#include "tests/app/x11_probe.h"
#include "tests/support/gui_test.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"

namespace {

// The middle of a control of the main window, on the screen.
GdkPoint CentreOf(Control* control) {
  GtkWidget* w = control->widget();
  int x = 0, y = 0;
  gdk_window_get_origin(w->parent->window, &x, &y);
  return {x + w->allocation.x + w->allocation.width / 2,
          y + w->allocation.y + w->allocation.height / 2};
}

// A real click in the middle of a control of the main window.
void ClickOn(Control* control) {
  const GdkPoint centre = CentreOf(control);
  ClickAt(centre.x, centre.y);
}

// Runs `show`, which opens a message dialog and returns once it is
// answered. Once the dialog is showing and managed, runs `check` on it (from
// inside the dialog's modal loop), then answers it with OK. Returns whether
// `check` ran.
bool WhileTheDialogShows(const std::function<void()>& show,
                         const std::function<void(GtkWidget*)>& check) {
  struct Pending {
    const std::function<void(GtkWidget*)>& check;
    bool ran = false;
  } pending{check};
  const unsigned source = g_timeout_add(
      20,
      [](gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GtkWidget* dialog = ShownMessageDialog();
        if (!dialog || p->ran) return gboolean(TRUE);
        p->ran = true;
        EXPECT_TRUE(PumpUntil([&] { return Managed(XidOf(dialog)); }))
            << "the window manager did not take the dialog";
        PumpFor(200);
        p->check(dialog);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        return gboolean(TRUE);
      },
      &pending);
  show();
  g_source_remove(source);
  return pending.ran;
}

class WindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A window manager must be running: the ctest entries start one.
    ASSERT_TRUE(WindowManagerRunning()) << "no window manager on this display";
    OpenForm1();
    ASSERT_TRUE(PumpUntil([] { return Managed(XidOf(Form1->widget())); }));
    PumpFor(200);
  }
  void TearDown() override { CloseForm1(); }

  // Shows the dialog `show` opens and checks, while it is up, everything a
  // dialog of the main window must be and do.
  void ExpectItBelongsToTheMainWindow(const std::function<void()>& show) {
    Form1->Memo1->Append("sigue aqui");
    const bool checked = WhileTheDialogShows(show, [&](GtkWidget* dialog) {
      const unsigned long main_window = XidOf(Form1->widget());
      const unsigned long box = XidOf(dialog);
      EXPECT_EQ(TransientFor(box), main_window) << "WM_TRANSIENT_FOR";
      EXPECT_TRUE(HasState(box, "_NET_WM_STATE_MODAL"));
      EXPECT_TRUE(HasState(box, "_NET_WM_STATE_SKIP_TASKBAR"));
      EXPECT_FALSE(HasState(box, "_NET_WM_STATE_ABOVE"));
      EXPECT_TRUE(StackedAbove(box, main_window));

      // Centred on the screen: GTK centres the dialog's own size and the
      // window manager puts its frame's corner there, so the whole is off
      // centre by at most the frame's share.
      GdkRectangle frame;
      gdk_window_get_frame_extents(dialog->window, &frame);
      GdkScreen* screen = gdk_screen_get_default();
      const int frame_width = frame.width - dialog->allocation.width;
      const int frame_height = frame.height - dialog->allocation.height;
      EXPECT_NEAR(frame.x + frame.width / 2, gdk_screen_get_width(screen) / 2, frame_width / 2 + 1);
      EXPECT_NEAR(frame.y + frame.height / 2, gdk_screen_get_height(screen) / 2,
                  frame_height / 2 + 1);

      // A click on the main window does nothing, and the dialog stays above.
      ClickOn(Form1->Btn_LIMPIAR);
      PumpFor(300);
      EXPECT_EQ(Form1->Memo1->Text(), "sigue aqui");
      EXPECT_TRUE(StackedAbove(box, main_window)) << "after a click on the main window";
    });
    EXPECT_TRUE(checked);
  }
};

// The window's size is fixed: it tells the window manager so, its smallest
// and largest size both its own, and keeps that size once managed.
TEST_F(WindowManagerTest, TheWindowAsksForExactlyItsOwnSize) {
  GtkRequisition size;
  gtk_widget_size_request(Form1->widget(), &size);
  const SizeLimits limits = SizeLimitsOf(XidOf(Form1->widget()));
  EXPECT_EQ(limits.min_width, size.width);
  EXPECT_EQ(limits.min_height, size.height);
  EXPECT_EQ(limits.max_width, size.width);
  EXPECT_EQ(limits.max_height, size.height);
  EXPECT_EQ(Form1->widget()->allocation.width, size.width);
  EXPECT_EQ(Form1->widget()->allocation.height, size.height);
}

TEST_F(WindowManagerTest, MessageBoxBelongsToTheMainWindow) {
  ExpectItBelongsToTheMainWindow([] { ShowMessage(texts::kErrorAbrir); });
}

TEST_F(WindowManagerTest, StandardErrorDialogBelongsToTheMainWindow) {
  App().SetTitle(texts::kTitulo);
  ExpectItBelongsToTheMainWindow([] { ShowStandardError("boom"); });
}

TEST_F(WindowManagerTest, ADialogDoesNotStayAboveOtherApplications) {
  // Another program's window over the left of the screen and of the main
  // window; the log stays in view.
  OtherApplication other(60, 60, 600, 800);
  ASSERT_TRUE(PumpUntil([&] { return Managed(other.window()); }));
  // The user works in it first: it is then on top, whether or not the
  // window manager gave it the focus when it appeared. The next click waits,
  // as a person's would, until the manager has taken the focus from the
  // program: Metacity only raises a window on a click once it has seen that
  // window lose the focus.
  ClickAt(80, 400);
  ASSERT_TRUE(PumpUntil([&] {
    return ActiveWindow() != XidOf(Form1->widget()) &&
           StackedAbove(other.window(), XidOf(Form1->widget()));
  }));
  // Then goes back to the program (its dialogs answer what is done in it),
  // where the other window does not cover it, and the program opens a dialog.
  ASSERT_GT(CentreOf(Form1->Memo1).x, 60 + 600 + 20) << "the other window covers the log";
  ClickOn(Form1->Memo1);
  ASSERT_TRUE(PumpUntil([&] { return StackedAbove(XidOf(Form1->widget()), other.window()); }));
  auto show = [] { ShowMessage(texts::kErrorAbrir); };
  const bool checked = WhileTheDialogShows(show, [&](GtkWidget* dialog) {
    const unsigned long box = XidOf(dialog);
    EXPECT_TRUE(StackedAbove(box, other.window()));
    // The user clicks the other program, where the dialog does not cover it.
    ClickAt(80, 400);
    EXPECT_TRUE(PumpUntil([&] { return StackedAbove(other.window(), box); }))
        << "the dialog stayed above another application";
  });
  EXPECT_TRUE(checked);
}

// The window manager's close box: a real click on it, in a program of its
// own, which must end with status 0. The click is repeated until the program
// ends, in case the manager was still placing its frame at the first one.
void ClickTheCloseBoxSoon() {
  g_timeout_add(
      300,
      [](gpointer) {
        if (!Form1 || !gtk_widget_get_mapped(Form1->widget())) return gboolean(TRUE);
        const unsigned long window = XidOf(Form1->widget());
        const std::vector<unsigned long> frame = FrameExtents(window);  // left right top bottom
        if (!Managed(window) || frame.size() != 4) return gboolean(TRUE);
        // The close box is the last button of the title bar, as wide as the
        // bar is high, at its right end.
        int x = 0, y = 0;
        gdk_window_get_origin(Form1->widget()->window, &x, &y);
        const int top = static_cast<int>(frame[2]);
        ClickAt(x + Form1->widget()->allocation.width + static_cast<int>(frame[1]) - top / 2,
                y - top / 2);
        return gboolean(TRUE);
      },
      nullptr);
  // Clicks that miss leave the program running: end it with another status.
  g_timeout_add_seconds(20, [](gpointer) -> gboolean { std::exit(4); }, nullptr);
  char name[] = "giroscopio";
  char* argv[] = {name, nullptr};
  std::exit(RunProgram(1, argv) == 0 ? 0 : 3);
}

TEST(WindowManager, TheCloseBoxEndsTheProgramWithStatusZero) {
  ASSERT_TRUE(WindowManagerRunning());
  EXPECT_EXIT(ClickTheCloseBoxSoon(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

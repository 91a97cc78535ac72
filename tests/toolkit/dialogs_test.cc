// The message box, the standard error dialog and the exception barrier, as
// the user sees them: titles, texts, icons, buttons, and what each answer does.
#include "toolkit/dialogs.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <stdexcept>

#include "app/texts.h"
#include "tests/support/gui_test.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit_texts.h"

namespace {

// What follows the message and its full stop: a blank line, then the two hints on a line each.
const std::string kTail =
    std::string("\n\n") + toolkit_texts::kPressOkToIgnore + "\n" + toolkit_texts::kPressAbortToKill;

// A message that already ends in a full stop gets no second one, and an empty message becomes a
// lone full stop.
TEST(StandardErrorText, AddsAFullStopOnlyWhenMissing) {
  struct {
    const char* message;
    std::string expected;
  } cases[] = {
      {"\"fast\" is an invalid integer", "\"fast\" is an invalid integer." + kTail},
      {"Already ends.", "Already ends." + kTail},
      {"", "." + kTail},
  };
  for (const auto& c : cases) EXPECT_EQ(StandardErrorText(c.message), c.expected) << c.message;
}

// ShowMessage() blocks in its modal loop, so the answerer has to be installed before the call;
// once it returns, the dialog has been recorded.
TEST(MessageBox, IsAnInformationBoxWithAnEmptyTitleAndOneDefaultOk) {
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  ShowMessage(texts::kErrorAbrir);
  ASSERT_EQ(answerer.seen().size(), 1u);
  const SeenDialog& seen = answerer.seen()[0];
  EXPECT_EQ(seen.title, "");
  EXPECT_EQ(seen.text, texts::kErrorAbrir);
  EXPECT_EQ(seen.secondary, "");
  EXPECT_TRUE(seen.info_icon);
  EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(seen.default_response, GTK_RESPONSE_OK);
}

TEST(MessageBox, ShowsTheDetailsBelowTheMessageForTheUserToCopy) {
  bool shown = false, selectable = false;
  // Called from the answerer's timer while the dialog is still mapped, so ShownMessageDialog()
  // finds the dialog being answered and its widgets can be inspected.
  DialogAnswerer answerer([&](const SeenDialog&) {
    // The details are in the label that is not the message's.
    GList* labels = nullptr;
    // A std::function, because the lambda has to name itself to descend into nested containers.
    std::function<void(GtkWidget*)> collect = [&](GtkWidget* w) {
      if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w)) labels = g_list_append(labels, w);
      if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = children; l; l = l->next) collect(GTK_WIDGET(l->data));
        g_list_free(children);
      }
    };
    collect(ShownMessageDialog());
    for (GList* l = labels; l; l = l->next) {
      // rfind() from position 0 tests for a prefix. The walk also gathers the message's label and
      // any in the buttons, so the details are picked out by how their text starts.
      if (std::string(gtk_label_get_text(GTK_LABEL(l->data))).rfind("Permiso", 0) == 0) {
        shown = true;
        selectable = gtk_label_get_selectable(GTK_LABEL(l->data));
      }
    }
    g_list_free(labels);
    return GTK_RESPONSE_OK;
  });
  ShowMessage(texts::kErrorAbrir, "Permiso denegado.\n\nsudo usermod -aG dialout $USER");
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, texts::kErrorAbrir);
  EXPECT_EQ(answerer.seen()[0].secondary, "Permiso denegado.\n\nsudo usermod -aG dialout $USER");
  EXPECT_TRUE(shown) << "the details are not on screen";
  // The command can be copied from the box into a terminal.
  EXPECT_TRUE(selectable);
}

// How a user dismisses a dialog without its button: a key, or the close box.
enum class Dismissal { kEscape, kEnter, kCloseBox };

// From a timer inside the dialog's modal loop: sends the dismissal to the
// dialog once it is on screen. A dialog still up a while later is answered
// with OK so the test fails instead of hanging.
struct Dismisser {
  Dismissal how;
  // Counts ticks with the dialog still up after the event was sent. Past 50, at 20 ms each, which
  // is about a second, the dialog is answered by force.
  int ticks = 0;
  bool sent = false;
  // Tells the test that the dialog closed through the fallback, not through the dismissal under
  // test.
  bool forced = false;

  // Waits for a dialog, sends one event to it, then watches for it to go. Returning FALSE ends the
  // timer.
  static gboolean Tick(gpointer arg) {
    auto* self = static_cast<Dismisser*>(arg);
    GtkWidget* dialog = ShownMessageDialog();
    // No dialog means "not up yet" before the event was sent, and "dismissed" afterwards.
    if (!dialog) return self->sent ? FALSE : TRUE;
    if (self->sent && ++self->ticks > 50) {
      self->forced = true;
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      return FALSE;
    }
    if (self->sent) return TRUE;
    // Set before the event is dispatched, so a tick that runs during its handling cannot send a
    // second one.
    self->sent = true;
    GdkEvent* event = nullptr;
    if (self->how == Dismissal::kCloseBox) {
      event = gdk_event_new(GDK_DELETE);
      // gdk_event_free() drops a reference to the event's window, so the event needs one of its
      // own; without it the dialog's window would lose a reference it still counts on.
      event->any.window = GDK_WINDOW(g_object_ref(dialog->window));
    } else {
      event = gdk_event_new(GDK_KEY_PRESS);
      event->key.window = GDK_WINDOW(g_object_ref(dialog->window));
      event->key.keyval = self->how == Dismissal::kEscape ? GDK_Escape : GDK_Return;
      GdkKeymapKey* keys = nullptr;
      gint n = 0;
      // GTK looks key bindings up by hardware keycode, so a made-up event needs the code that the
      // current keymap gives this key.
      if (gdk_keymap_get_entries_for_keyval(nullptr, event->key.keyval, &keys, &n) && n > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      }
      g_free(keys);
      event->key.time = GDK_CURRENT_TIME;
    }
    // Handing the event straight to GTK takes the X server's focus and the window manager out of
    // the test.
    gtk_main_do_event(event);
    gdk_event_free(event);
    return TRUE;
  }
};

TEST(MessageBox, EscapeEnterOrTheCloseBoxDismissItToo) {
  for (Dismissal how : {Dismissal::kEscape, Dismissal::kEnter, Dismissal::kCloseBox}) {
    // A failure names the case by its number: 0 for Escape, 1 for Enter, 2 for the close box.
    SCOPED_TRACE(static_cast<int>(how));
    Dismisser dismisser{how};
    const guint source = g_timeout_add(20, &Dismisser::Tick, &dismisser);
    // With details, whose label can take the focus, as without.
    ShowMessage("x", how == Dismissal::kEnter ? "details" : "");
    // The timer points at this pass's dismisser, which is about to go out of scope, so it must not
    // outlive the pass.
    g_source_remove(source);
    EXPECT_TRUE(dismisser.sent);
    EXPECT_FALSE(dismisser.forced) << "the dialog stayed up";
  }
}

// Closing the box must count as OK: for both answers ShowStandardError() has to return for the
// checks to be reached. Abort would end the program instead.
TEST(StandardError, ShowsTitleTextAndButtonsAndOkGoesOn) {
  App().SetTitle(texts::kTitulo);
  for (int answer : {int(GTK_RESPONSE_OK), int(GTK_RESPONSE_DELETE_EVENT)}) {
    DialogAnswerer answerer([answer](const SeenDialog&) { return answer; });
    ShowStandardError("\"fast\" is an invalid integer");
    ASSERT_EQ(answerer.seen().size(), 1u);
    const SeenDialog& seen = answerer.seen()[0];
    EXPECT_EQ(seen.title, texts::kTitulo);
    EXPECT_EQ(seen.text, "\"fast\" is an invalid integer." + kTail);
    EXPECT_TRUE(seen.error_icon);
    // The order is that on screen, since the answerer sorts by position. The extra parentheses
    // keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"OK", "Abort"}));
    EXPECT_EQ(seen.default_response, GTK_RESPONSE_OK);
  }
}

TEST(Guard, AnErrorSkipsTheRestOfTheHandlerAndIsReported) {
  App().SetTitle(texts::kTitulo);
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  // An exception that got past Guard() would leave the test body and fail it. Its what() text must
  // come back as the dialog's message, with the full stop added.
  Guard([] { throw std::runtime_error("boom"); });
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, "boom." + kTail);
}

TEST(Guard, ButtonHandlersRunBehindIt) {
  App().SetTitle(texts::kTitulo);
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  Button button("x");
  button.OnClick([] { throw std::runtime_error("from a click"); });
  // The click handler runs inside this call, dialog included, so the record is there when it
  // returns. The exception has to be caught before it reaches GTK's C frames.
  gtk_button_clicked(GTK_BUTTON(button.widget()));
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, "from a click." + kTail);
  // The button was not put in a window, so the test disposes of it. Taking a reference first keeps
  // the object valid through the destroy, until the unref.
  g_object_ref_sink(button.widget());
  gtk_widget_destroy(button.widget());
  g_object_unref(button.widget());
}

// EXPECT_EXIT runs the block in a child process, so the exit does not end the test program.
// GTK_RESPONSE_REJECT is the answer that stands for Abort.
TEST(StandardErrorDeath, AbortEndsTheProgramWithStatusZero) {
  EXPECT_EXIT(
      {
        DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_REJECT; });
        ShowStandardError("fatal");
        std::exit(3);  // not reached when Abort works
      },
      ::testing::ExitedWithCode(0), "");
}

// No answerer is installed, so the first dialog stays up until the timer fires in its modal loop.
// The exit status tells the outcomes apart: 3 if Guard() returned, 4 if the first dialog did, and
// 0 as expected.
TEST(StandardErrorDeath, AnErrorWhileTheDialogShowsEndsTheProgramWithStatusZero) {
  EXPECT_EXIT(
      {
        // A handler that fails while the first dialog is up.
        g_timeout_add(
            100,
            [](gpointer) {
              Guard([] { throw std::runtime_error("second"); });
              std::exit(3);
              // Not reached, as std::exit() does not return; it gives the lambda the gboolean
              // result a timer callback must have.
              return gboolean(FALSE);
            },
            nullptr);
        ShowStandardError("first");
        std::exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The message box, the standard error dialog and the exception barrier, as
// the user sees them: titles, texts, icons, buttons, and what each answer does.
#include "toolkit/dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <stdexcept>

#include "app/texts.h"
#include "tests/support/gui_test.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"

namespace {

// Starting from a std::string makes each + join strings, where two bare literals could not be
// added.
const std::string kTail = std::string("\n\n") + texts::kErrorIgnorar + "\n" + texts::kErrorAbortar;

// The cases differ in their last character: a message that ends in a full stop keeps its one, and
// the empty message, which has no last character, becomes a lone "." before the tail.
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

TEST(MessageBox, IsAnInformationBoxWithAnEmptyTitleAndOneDefaultOk) {
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  ShowMessage(texts::kErrorAbrir);
  ASSERT_EQ(answerer.seen().size(), 1u);
  const SeenDialog& seen = answerer.seen()[0];
  EXPECT_EQ(seen.title, "");
  EXPECT_EQ(seen.text, texts::kErrorAbrir);
  EXPECT_TRUE(seen.info_icon);
  EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(seen.default_response, GTK_RESPONSE_OK);
}

TEST(MessageBox, EscapeOrTheCloseBoxDismissItToo) {
  // GTK gives this same response for Escape and for the close box, so one case covers both.
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_DELETE_EVENT; });
  ShowMessage("x");
  EXPECT_EQ(answerer.seen().size(), 1u);
}

TEST(StandardError, ShowsTitleTextAndButtonsAndOkGoesOn) {
  App().SetTitle(texts::kTitulo);
  // Dismissing the dialog counts as OK: each call has to return for the loop to go on. A new
  // answerer per pass starts with nothing seen, so the count is one each time.
  for (int answer : {int(GTK_RESPONSE_OK), int(GTK_RESPONSE_DELETE_EVENT)}) {
    DialogAnswerer answerer([answer](const SeenDialog&) { return answer; });
    ShowStandardError("\"fast\" is an invalid integer");
    ASSERT_EQ(answerer.seen().size(), 1u);
    const SeenDialog& seen = answerer.seen()[0];
    EXPECT_EQ(seen.title, texts::kTitulo);
    EXPECT_EQ(seen.text, "\"fast\" is an invalid integer." + kTail);
    EXPECT_TRUE(seen.error_icon);
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"OK", "Abort"}));
    EXPECT_EQ(seen.default_response, GTK_RESPONSE_OK);
  }
}

TEST(Guard, AnErrorSkipsTheRestOfTheHandlerAndIsReported) {
  App().SetTitle(texts::kTitulo);
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  bool rest_ran = false;
  Guard([&] {
    throw std::runtime_error("boom");
    rest_ran = true;
  });
  // Getting here at all shows that Guard let nothing out; the flag shows that the throw left the
  // handler at once.
  EXPECT_FALSE(rest_ran);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, "boom." + kTail);
}

TEST(Guard, ButtonHandlersRunBehindIt) {
  App().SetTitle(texts::kTitulo);
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  Button button("x");
  button.OnClick([] { throw std::runtime_error("from a click"); });
  // The click handler runs before this call returns, so the dialog has come and gone by the next
  // line.
  gtk_button_clicked(GTK_BUTTON(button.widget()));
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, "from a click." + kTail);
  // Takes a reference of the test's own, so that the widget outlives gtk_widget_destroy and goes
  // with the unref.
  g_object_ref_sink(button.widget());
  gtk_widget_destroy(button.widget());
  g_object_unref(button.widget());
}

TEST(StandardErrorDeath, AbortEndsTheProgramWithStatusZero) {
  EXPECT_EXIT(
      {
        DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_REJECT; });
        ShowStandardError("fatal");
        std::exit(3);  // not reached when Abort works
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StandardErrorDeath, AnErrorWhileTheDialogShowsEndsTheProgramWithStatusZero) {
  // No answerer is set here: the timer fires in the first dialog's event loop after 100 ms. Status
  // 3 would mean that Guard returned, status 4 that the first dialog did.
  EXPECT_EXIT(
      {
        // A handler that fails while the first dialog is up.
        g_timeout_add(
            100,
            [](gpointer) {
              Guard([] { throw std::runtime_error("second"); });
              std::exit(3);
              return gboolean(FALSE);
            },
            nullptr);
        ShowStandardError("first");
        std::exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The log with a bound, as its window shows it: the oldest lines go in one
// cut, the newest stay and stay in view, a user reading old lines keeps a
// cursor within the text, and "Limpiar Logs" still empties it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "tests/support/gui_test.h"
#include "toolkit/controls.h"

namespace {

class BoundedMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<Window>("log", Bounds{0, 0, 300, 200}, 1.0);
    memo_ = window_->Add(std::make_unique<Memo>(LogBound{10, 4}), {0, 0, 300, 200});
    window_->Show();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(memo_->text_view()); }));
  }
  GtkTextBuffer* buffer() { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(memo_->text_view())); }
  int CursorLine() {
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_mark(buffer(), &it, gtk_text_buffer_get_insert(buffer()));
    return gtk_text_iter_get_line(&it);
  }
  // "linea FIRST" to "linea LAST", a line each.
  static std::string Lines(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i)
      text += (i > first ? "\n" : "") + ("linea " + std::to_string(i));
    return text;
  }

  std::unique_ptr<Window> window_;
  Memo* memo_ = nullptr;
};

TEST_F(BoundedMemoTest, TheOldestLinesGoInOneCutAndTheNewestStayInView) {
  for (int i = 0; i < 14; ++i) memo_->Append("linea " + std::to_string(i));
  EXPECT_EQ(memo_->LineCount(), 14) << "a cut before the block is full";
  memo_->Append("linea 14");
  EXPECT_EQ(memo_->Text(), Lines(5, 14));
  // Two at a time, as the display update writes them.
  for (int i = 15; i < 40; i += 2) {
    memo_->AppendLines({"linea " + std::to_string(i), "linea " + std::to_string(i + 1)});
    EXPECT_GE(memo_->LineCount(), 10);
    EXPECT_LE(memo_->LineCount(), 14);
  }
  EXPECT_EQ(memo_->Text().substr(memo_->Text().rfind('\n') + 1), "linea 40");
  // Still following: the cursor at the end, the newest line in view.
  EXPECT_EQ(CursorLine(), memo_->LineCount() - 1);
  PumpFor(100);
  GtkAdjustment* view = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(memo_->widget()));
  EXPECT_GE(view->value + view->page_size, view->upper - 1);
}

// A user who went back to read keeps the cursor on a line that stays, and
// new lines still do not move it; once the line read goes, the cursor goes
// to the oldest line kept.
TEST_F(BoundedMemoTest, ACursorAmongTheLinesThatGoMovesToTheOldestKept) {
  for (int i = 0; i < 12; ++i) memo_->Append("linea " + std::to_string(i));
  GtkTextIter line;
  gtk_text_buffer_get_iter_at_line(buffer(), &line, 2);
  gtk_text_buffer_place_cursor(buffer(), &line);
  memo_->Append("linea 12");
  EXPECT_EQ(CursorLine(), 2);
  for (int i = 13; i < 15; ++i) memo_->Append("linea " + std::to_string(i));
  EXPECT_EQ(memo_->Text(), Lines(5, 14));
  EXPECT_EQ(CursorLine(), 0);
  memo_->Append("linea 15");
  EXPECT_EQ(CursorLine(), 0) << "the log followed new lines again";
}

TEST_F(BoundedMemoTest, ClearEmptiesItAndItFillsAgainToItsBound) {
  for (int i = 0; i < 14; ++i) memo_->Append("linea " + std::to_string(i));
  memo_->Clear();
  EXPECT_EQ(memo_->LineCount(), 0);
  EXPECT_EQ(memo_->Text(), "");
  for (int i = 0; i < 15; ++i) memo_->Append("linea " + std::to_string(i));
  EXPECT_EQ(memo_->Text(), Lines(5, 14));
}

}  // namespace

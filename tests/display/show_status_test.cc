// The display update in the real window: what it draws reaches the screen,
// also while a test watches for it, stays there when the area is covered and
// uncovered, and an update without a new line leaves the picture and the log
// alone.
#include "display/show_status.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/form1.h"
#include "app/texts.h"
#include "display/attitude_picture.h"
#include "tests/support/gui_test.h"
#include "toolkit/application.h"

namespace {

constexpr unsigned kSky = PixelOf(kSkyColour), kGround = PixelOf(kGroundColour),
                   kWhite = PixelOf(kCrosshairColour);
constexpr unsigned kBlue = PixelOf(kPitchBarColour), kRed = PixelOf(kRollBarColour);

class ShowStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenForm1(); }
  void TearDown() override { CloseForm1(); }
  unsigned Pixel(int x, int y) { return ScreenPixel(Form1->PaintBox1->widget(), x, y); }
};

TEST_F(ShowStatusTest, PictureReachesTheScreenAndSurvivesBeingCovered) {
  std::string linea = "12.5|-3|";
  UpdateDisplay(*Form1, linea);
  EXPECT_EQ(linea, "");
  EXPECT_EQ(Form1->Memo1->Text(), "Subiendo morro: 12.5 grados\nInclinando a izquierda: -3 grados");
  PumpFor(50);
  auto check = [&] {
    EXPECT_EQ(Pixel(5, 139), kSky);
    EXPECT_EQ(Pixel(5, 140), kWhite);
    EXPECT_EQ(Pixel(5, 141), kGround);
    EXPECT_EQ(Pixel(168 + 24, 128), kBlue);  // 12.5 rounds to 12 px above the centre
    EXPECT_EQ(Pixel(165, 140 + 24), kRed);   // 3 px left of the centre
  };
  check();

  // Another window over the area, then away again.
  GtkWidget* cover = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(cover), 250, 172);
  gtk_window_resize(GTK_WINDOW(cover), 500, 500);
  gtk_widget_show(cover);
  ASSERT_TRUE(PumpUntil([cover] { return gtk_widget_get_mapped(cover); }));
  PumpFor(100);
  gtk_widget_destroy(cover);
  PumpFor(100);
  check();
}

// Watched from the moment it is drawn, as the tests under a real window
// manager watch it, the picture still gets to the screen: looking at a
// pixel must not keep the main loop too busy to repaint.
TEST_F(ShowStatusTest, PictureWatchedFromTheUpdateOnReachesTheScreen) {
  PumpFor(50);
  ASSERT_NE(Pixel(168 + 24, 128), kBlue);
  std::string linea = "12.5|-3|";
  UpdateDisplay(*Form1, linea);
  EXPECT_TRUE(PumpUntil([&] { return Pixel(168 + 24, 128) == kBlue; }, 2000));
}

// A screen reader reading the log hears one change of its text at a time,
// and of two in quick succession speaks only the last: the update's two
// lines go in as one.
TEST_F(ShowStatusTest, BothLogLinesGoInAsOneChange) {
  Form1->Memo1->Append(texts::kConectando);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Form1->Memo1->text_view()));
  int insertions = 0;
  const gulong handler =
      g_signal_connect(buffer, "insert-text",
                       G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter*, gchar*, gint, gpointer count) {
                         ++*static_cast<int*>(count);
                       }),
                       &insertions);
  std::string linea = "12.5|-3|";
  UpdateDisplay(*Form1, linea);
  g_signal_handler_disconnect(buffer, handler);
  EXPECT_EQ(insertions, 1);
  EXPECT_EQ(Form1->Memo1->Text(), std::string(texts::kConectando) +
                                      "\nSubiendo morro: 12.5 grados"
                                      "\nInclinando a izquierda: -3 grados");
}

TEST_F(ShowStatusTest, AnUpdateWithoutALineDrawsAndLogsNothing) {
  std::string linea = "-0.5|0.5|";
  UpdateDisplay(*Form1, linea);
  const std::string log = Form1->Memo1->Text();
  EXPECT_EQ(log, "Bajando morro: -0.5 grados\nInclinando a derecha: 0.5 grados");
  PumpFor(50);
  EXPECT_EQ(Pixel(168 + 24, 140), kBlue);  // round(-0.5) = 0: on the axis
  for (std::string empty : {std::string(), std::string(texts::kErrorEscuchar)}) {
    UpdateDisplay(*Form1, empty);
    EXPECT_EQ(empty, "");
  }
  PumpFor(50);
  EXPECT_EQ(Form1->Memo1->Text(), log);
  EXPECT_EQ(Pixel(168 + 24, 140), kBlue);
}

}  // namespace

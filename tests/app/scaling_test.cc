// Resolution scaling: the layout is for 96 dpi and scales once for others.
#include "toolkit/scaling.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/form1.h"
#include "app/texts.h"
#include "tests/support/gui_test.h"
#include "toolkit/application.h"

namespace {

// Checks the scaling arithmetic on its own, then a real form on a 144 dpi display. The first test
// pins the factor as dpi over 96, with 1.0 for zero or negative dpi, and lengths rounded to the
// nearest pixel. The second expects those same rounded lengths in the shown window, so a factor
// applied twice (2.25) would fail.
TEST(Scaling, FactorAndLengths) {
  EXPECT_DOUBLE_EQ(ScaleFactor(96), 1.0);
  EXPECT_DOUBLE_EQ(ScaleFactor(144), 1.5);
  EXPECT_DOUBLE_EQ(ScaleFactor(192), 2.0);
  EXPECT_DOUBLE_EQ(ScaleFactor(0), 1.0);
  EXPECT_DOUBLE_EQ(ScaleFactor(-1), 1.0);
  EXPECT_EQ(Scaled(951, 1.0), 951);
  EXPECT_EQ(Scaled(951, 1.5), 1427);  // 1426.5 rounds up
  EXPECT_EQ(Scaled(486, 1.5), 729);
  EXPECT_EQ(Scaled(13, 1.5), 20);  // 19.5
  EXPECT_EQ(Scaled(25, 1.25), 31);
}

// Runs only on a 144 dpi server (a ctest entry starts one).
TEST(HighDpi, WindowIsScaledOnceByResolutionOver96) {
  App().SetScaled(true);
  if (App().ScaleFactor() < 1.49 || App().ScaleFactor() > 1.51) {
    GTEST_SKIP() << "needs an X server at 144 dpi";
  }
  App().SetTitle(texts::kTitulo);
  Form1 = new TForm1();
  Form1->Show();
  ASSERT_TRUE(PumpUntil([] { return gtk_widget_get_mapped(Form1->widget()); }));
  PumpFor(50);
  EXPECT_EQ(Form1->client()->allocation.width, 1427);
  EXPECT_EQ(Form1->client()->allocation.height, 729);
  GtkWidget* memo = Form1->Memo1->widget();
  int x = 0, y = 0;
  // Positions are relative to the client container: 588 and 264 are 392 and 176 times 1.5.
  gtk_container_child_get(GTK_CONTAINER(Form1->client()), memo, "x", &x, "y", &y, nullptr);
  EXPECT_EQ(x, 588);
  EXPECT_EQ(y, 264);
  EXPECT_EQ(memo->allocation.width, 806);  // 805.5
  EXPECT_EQ(memo->allocation.height, 360);
  const PangoFontDescription* font = gtk_widget_get_style(Form1->Memo1->text_view())->font_desc;
  // Integer division drops fractions, so a font left at 19.5 would read 19 and fail.
  EXPECT_EQ(pango_font_description_get_size(font) / PANGO_SCALE, 20);  // 13 * 1.5
  delete Form1;
  // Form1 is a global, so clearing it leaves no dangling pointer after the delete.
  Form1 = nullptr;
}

}  // namespace

// The window and its fonts scale together by the desktop's resolution, from
// wherever the desktop sets it: the XSETTINGS value Xft/DPI, the X resource
// Xft.dpi, or the screen's physical size. Each ctest entry runs this on an X
// server set up for one resolution (GIROSCOPIO_TEST_DPI).
#include "tests/app/desktop_dpi.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/form1.h"
#include "tests/support/gui_test.h"
#include "toolkit/application.h"
#include "toolkit/scaling.h"

namespace {

int FontPixels(GtkWidget* w) {
  return pango_font_description_get_size(gtk_widget_get_style(w)->font_desc) / PANGO_SCALE;
}

// The width of `widget`'s text laid out in its own font at `dpi`.
int TextWidthAt(GtkWidget* label, double dpi) {
  PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(GTK_LABEL(label)));
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), dpi);
  pango_layout_context_changed(layout);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  return width;
}

TEST(DesktopDpi, WindowAndFontsScaleOnceByTheDesktopResolutionOver96) {
  const double dpi = DpiUnderTest();
  ASSERT_GT(dpi, 0);
  ASSERT_EQ(Application::DesktopDpi(), dpi) << "the desktop did not reach its resolution";
  OpenForm1();
  const double f = dpi / 96;
  ASSERT_DOUBLE_EQ(App().ScaleFactor(), f);

  int x = 0, y = 0;
  // With the desktop font the layout was made with, every place is the
  // layout's, scaled; a larger desktop font may push controls aside and
  // grow the window, never shrink or pull them in.
  const char* family = std::getenv("GIROSCOPIO_TEST_FAMILY");
  const bool layout_font =
      !std::getenv("GIROSCOPIO_TEST_FONT") && (!family || std::string(family) == "DejaVu Sans");
  auto expect_place = [layout_font](int got, int scaled, const char* what) {
    if (layout_font) {
      EXPECT_EQ(got, scaled) << what;
    } else {
      EXPECT_GE(got, scaled) << what;
    }
  };
  expect_place(Form1->client()->allocation.width, Scaled(951, f), "client width");
  expect_place(Form1->client()->allocation.height, Scaled(486, f), "client height");
  GtkWidget* memo = Form1->Memo1->widget();
  gtk_container_child_get(GTK_CONTAINER(Form1->client()), memo, "x", &x, "y", &y, nullptr);
  expect_place(x, Scaled(392, f), "log left");
  expect_place(y, Scaled(176, f), "log top");
  EXPECT_EQ(memo->allocation.width, Scaled(537, f));
  EXPECT_EQ(memo->allocation.height, Scaled(240, f));

  // The fonts the layout gives in pixels.
  EXPECT_EQ(FontPixels(Form1->Memo1->text_view()), Scaled(13, f));
  EXPECT_EQ(FontPixels(Form1->Label3->widget()), Scaled(16, f));
  EXPECT_EQ(FontPixels(gtk_bin_get_child(GTK_BIN(Form1->L_CONEXION->widget()))), Scaled(15, f));
  // The desktop's own font, given in points, is drawn at the same resolution
  // the window is scaled by, so its texts grow by the same factor.
  GtkWidget* label = Form1->Label4->widget();
  EXPECT_DOUBLE_EQ(pango_cairo_context_get_resolution(gtk_widget_get_pango_context(label)), dpi);
  const double growth = double(TextWidthAt(label, dpi)) / TextWidthAt(label, 96);
  EXPECT_NEAR(growth, f, 0.1 * f);
  CloseForm1();
}

// Sets the root window's _NET_WORKAREA, as a window manager with a panel
// does, for one desktop; removes it with an empty `area`.
void SetWorkArea(std::vector<long> area) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkAtom atom = gdk_atom_intern_static_string("_NET_WORKAREA");
  if (area.empty()) {
    gdk_property_delete(root, atom);
  } else {
    gdk_property_change(root, atom, gdk_atom_intern_static_string("CARDINAL"), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(area.data()),
                        static_cast<int>(area.size()));
  }
  gdk_flush();
}

// The window's place and size on the screen (no window manager here: no
// frame around it).
struct Placed {
  int x, y, width, height;
};
Placed WindowPlace() {
  Placed p{};
  gtk_window_get_position(GTK_WINDOW(Form1->widget()), &p.x, &p.y);
  p.width = Form1->widget()->allocation.width;
  p.height = Form1->widget()->allocation.height;
  return p;
}

// The window goes to its scaled place where all of it fits the screen's
// work area, and is moved in only as far as it must where it does not: the
// work area a window manager gives, else the whole screen.
TEST(OnScreen, TheWindowLiesWithinTheWorkArea) {
  const double f = DpiUnderTest() / 96;
  GdkScreen* screen = gdk_screen_get_default();
  const int width = gdk_screen_get_width(screen), height = gdk_screen_get_height(screen);
  struct Area {
    const char* what;
    std::vector<long> property;
    int left, top, width, height;
  };
  const Area areas[] = {
      {"the screen", {}, 0, 0, width, height},
      // A panel along the top and one along the right, on desktop 0.
      {"a work area", {0, 48, width - 16, height - 48}, 0, 48, width - 16, height - 48},
  };
  for (const Area& area : areas) {
    SetWorkArea(area.property);
    OpenForm1();
    const Placed p = WindowPlace();
    EXPECT_GE(p.x, area.left) << area.what;
    EXPECT_GE(p.y, area.top) << area.what;
    EXPECT_LE(p.x + p.width, area.left + area.width) << area.what;
    EXPECT_LE(p.y + p.height, area.top + area.height) << area.what;
    // Each coordinate is the scaled one unless that one would not fit.
    const int right = area.left + area.width, bottom = area.top + area.height;
    EXPECT_EQ(p.x, std::min(Scaled(250, f), right - p.width)) << area.what;
    EXPECT_EQ(p.y, std::max(area.top, std::min(Scaled(172, f), bottom - p.height))) << area.what;
    CloseForm1();
  }
  SetWorkArea({});
}

}  // namespace

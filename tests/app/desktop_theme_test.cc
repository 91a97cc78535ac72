// The desktop a run of the desktop tests is for really is the one the
// window was measured on: its GTK theme was found and loaded, and its font
// resolved to the family asked for, not to a silent fallback. The ctest
// entry says which in GIROSCOPIO_TEST_THEME, GIROSCOPIO_TEST_FONT and
// GIROSCOPIO_TEST_FAMILY; unset, they are GTK's own default theme and
// font, which Debian's fonts-dejavu-core draws.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "tests/support/gui_test.h"

namespace {

std::string Setting(const char* name) {
  gchar* value = nullptr;
  g_object_get(gtk_settings_get_default(), name, &value, nullptr);
  std::string result = value ? value : "";
  g_free(value);
  return result;
}

std::string Expected(const char* variable, const char* otherwise) {
  const char* value = std::getenv(variable);
  return value && *value ? value : otherwise;
}

// Whether GTK finds a GTK 2 theme called `name` where it looks for themes.
bool ThemeFound(const std::string& name) {
  gchar* system_dir = gtk_rc_get_theme_dir();
  const std::string dirs[] = {std::string(g_get_home_dir()) + "/.themes", system_dir};
  g_free(system_dir);
  for (const std::string& dir : dirs) {
    if (g_file_test((dir + "/" + name + "/gtk-2.0/gtkrc").c_str(), G_FILE_TEST_IS_REGULAR)) {
      return true;
    }
  }
  return false;
}

TEST(DesktopTheme, TheDesktopsThemeAndFontAreInUse) {
  const std::string theme = Expected("GIROSCOPIO_TEST_THEME", "Raleigh");
  const std::string font = Expected("GIROSCOPIO_TEST_FONT", "Sans 10");
  const std::string family = Expected("GIROSCOPIO_TEST_FAMILY", "DejaVu Sans");
  // XSETTINGS reach GTK when its settings object starts.
  EXPECT_EQ(Setting("gtk-theme-name"), theme) << "the desktop did not give the theme";
  EXPECT_TRUE(ThemeFound(theme)) << "no GTK 2 theme " << theme << " installed";
  EXPECT_EQ(Setting("gtk-font-name"), font) << "the desktop did not give the font";

  // A theme whose engine is missing logs a GTK warning, which fails the
  // test; a button draws with the theme's style.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* button = gtk_button_new_with_label("Salir");
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_widget_show_all(window);
  PumpFor(20);
  EXPECT_EQ(GtkWarningCount(), 0);

  // The font a label of the window is drawn with, as fontconfig resolved it.
  PangoContext* context = gtk_widget_get_pango_context(button);
  const PangoFontDescription* asked = gtk_widget_get_style(button)->font_desc;
  PangoFont* loaded = pango_context_load_font(context, asked);
  ASSERT_NE(loaded, nullptr) << "no font at all for " << font;
  PangoFontDescription* got = pango_font_describe(loaded);
  EXPECT_EQ(std::string(pango_font_description_get_family(got)), family)
      << "\"" << font << "\" resolved to another family";
  // Sizes in points come back rounded to a 1024th of a point.
  EXPECT_NEAR(pango_font_description_get_size(got), pango_font_description_get_size(asked), 2);
  pango_font_description_free(got);
  g_object_unref(loaded);
  gtk_widget_destroy(window);
}

}  // namespace

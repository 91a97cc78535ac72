#include "toolkit/application.h"

#include <gtk/gtk.h>

#include <cmath>

#include "toolkit/scaling.h"

Application& App() {
  static Application app;
  return app;
}

void Application::Init(int* argc, char*** argv) { gtk_init(argc, argv); }

void Application::SetScaled(bool scaled) {
  scaled_ = scaled;
  if (!scaled_) return;
  dpi_ = DesktopDpi();
  // Fonts are drawn at the resolution the window is scaled by, so the two
  // grow together.
  if (dpi_ > 0) gdk_screen_set_resolution(gdk_screen_get_default(), dpi_);
}

double Application::ScaleFactor() const { return scaled_ ? ::ScaleFactor(dpi_) : 1.0; }

double Application::DesktopDpi() {
  GdkScreen* screen = gdk_screen_get_default();
  // GTK takes the desktop's resolution from its settings: the XSETTINGS value
  // Xft/DPI, else the X resource Xft.dpi, else the screen's physical size.
  // It reads them only once the settings object exists; until then the
  // screen reports no resolution at all.
  int xft_dpi = 0;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xft_dpi, nullptr);
  double dpi = xft_dpi / 1024.0;
  const int height_mm = gdk_screen_get_height_mm(screen);
  if (!(dpi > 0) && height_mm > 0) dpi = gdk_screen_get_height(screen) * 25.4 / height_mm;
  // The physical size is kept in whole millimetres, which puts its
  // resolution only near the intended one: whole dots per inch.
  return std::round(dpi);
}

void Application::Run() {
  while (!terminated_) gtk_main_iteration_do(TRUE);
}

void Application::Terminate() {
  terminated_ = true;
  g_main_context_wakeup(nullptr);
}

void Application::ProcessMessages() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

#include "toolkit/application.h"

#include <gtk/gtk.h>

#include <cmath>

#include "toolkit/scaling.h"

Application& App() {
  static Application app;
  return app;
}

void Application::Init(int* argc, char*** argv) { gtk_init(argc, argv); }

double Application::ScaleFactor() const {
  if (!scaled_) return 1.0;
  GdkScreen* screen = gdk_screen_get_default();
  // The resolution the desktop sets for fonts (Xft.dpi) wins; without one,
  // the screen's physical size gives it. The size is kept in whole
  // millimetres, so round to whole dots per inch.
  double dpi = gdk_screen_get_resolution(screen);
  const int height_mm = gdk_screen_get_height_mm(screen);
  if (dpi <= 0 && height_mm > 0) dpi = gdk_screen_get_height(screen) * 25.4 / height_mm;
  return ::ScaleFactor(std::round(dpi));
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

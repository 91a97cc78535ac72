#include "toolkit/application.h"

#include <gtk/gtk.h>

#include "toolkit/scaling.h"

Application& App() {
  static Application app;
  return app;
}

void Application::Init(int* argc, char*** argv) { gtk_init(argc, argv); }

double Application::ScaleFactor() const {
  if (!scaled_) return 1.0;
  GdkScreen* screen = gdk_screen_get_default();
  // The screen's physical size gives its resolution; an X server started
  // with -dpi reports the matching size.
  const int height_mm = gdk_screen_get_height_mm(screen);
  if (height_mm <= 0) return 1.0;
  return ::ScaleFactor(gdk_screen_get_height(screen) * 25.4 / height_mm);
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

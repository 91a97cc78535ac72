#include "toolkit/application.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>

#include "toolkit/scaling.h"

// The display's resource range; last, since it defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// Another X client may destroy our windows (a window killer, a session
// tool). GDK hears of it only when it reads the DestroyNotify, and until
// then it goes on drawing into them, making pixmaps and pictures for them;
// the server refuses those requests with BadWindow, BadDrawable or
// BadPixmap, and the RENDER requests on what was never made with
// BadPicture, which GDK's error handler treats as fatal. Such errors about
// resources of our own are expected then (nothing else of ours disappears
// behind our back), and only those are let pass; everything else, errors
// about other clients' windows in particular, goes to GDK's handler.
XErrorHandler gdk_error_handler = nullptr;
int render_bad_picture = -1;  // RENDER's BadPicture, when the server has it

bool OurResource(Display* display, XID id) {
  const auto* d = reinterpret_cast<const _XDisplay*>(display);
  return (id & ~d->resource_mask) == d->resource_base;
}

int OnXError(Display* display, XErrorEvent* error) {
  const int code = error->error_code;
  if ((code == BadWindow || code == BadDrawable || code == BadPixmap ||
       code == render_bad_picture) &&
      OurResource(display, error->resourceid)) {
    return 0;
  }
  return gdk_error_handler(display, error);
}

// The connection to the X server lost (another client killed it, or the
// server ended): no window can be shown any more, and Xlib ends the
// process once this returns. The program ends at once, as "Salir" would,
// with status 0; the system releases the serial device. Nothing else runs:
// a reader thread may be waiting for the UI thread, which is here.
int OnXConnectionLost(Display*) { _exit(0); }

}  // namespace

Application& App() {
  static Application app;
  return app;
}

void Application::Init(int* argc, char*** argv) {
  gtk_init(argc, argv);
  int major = 0, first_event = 0, first_error = 0;
  if (XQueryExtension(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), "RENDER", &major,
                      &first_event, &first_error)) {
    render_bad_picture = first_error + 1;  // after BadPictFormat
  }
  gdk_error_handler = XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXConnectionLost);
}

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

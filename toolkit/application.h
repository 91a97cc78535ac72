// The application object: title, resolution scaling, the main window, the
// event loop and the end of the program.
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

class Application {
 public:
  // Initialises GTK with the toolkit's standard command-line options.
  void Init(int* argc, char*** argv);

  void SetTitle(const std::string& title) { title_ = title; }
  const std::string& Title() const { return title_; }

  // With scaling on, windows built from then on are scaled by the desktop's
  // resolution / 96, and GTK draws every font at that resolution.
  void SetScaled(bool scaled);
  double ScaleFactor() const;
  // The resolution the desktop asks fonts to be drawn at, in whole dots per
  // inch: its XSETTINGS value Xft/DPI, else the X resource Xft.dpi, else the
  // screen's physical size.
  static double DesktopDpi();

  // The main window: dialogs belong to it. The first window built becomes
  // it; null when there is none.
  void SetMainWindow(GtkWidget* window) { main_window_ = window; }
  GtkWidget* MainWindow() const { return main_window_; }

  // Runs the event loop until Terminate() is called.
  void Run();
  // Asks the event loop to end once the current handler has returned.
  void Terminate();
  // Handles every pending event and returns.
  void ProcessMessages();

 private:
  std::string title_;
  bool scaled_ = false;
  double dpi_ = 96;
  GtkWidget* main_window_ = nullptr;
  bool terminated_ = false;
};

// The one application object.
Application& App();

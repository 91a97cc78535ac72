// Helpers for tests that drive real windows on an X server (Xvfb): start-up
// of GTK with a log handler that fails the test on any GTK warning, event
// pumping, answering modal dialogs, and reading pixels back from the screen.
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

// Runs pending events until `done()` holds or `timeout_ms` passes; returns
// whether it holds. Used to wait for asynchronous effects, never to time them.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 5000);
// Runs pending events for about `ms` milliseconds.
void PumpFor(int ms);

// The message box or error dialog on screen (mapped), or null.
GtkWidget* ShownMessageDialog();

// A modal dialog as the test sees it.
struct SeenDialog {
  std::string title;
  std::string text;
  std::string secondary;  // the smaller text below, empty when none
  std::vector<std::string> buttons;
  bool info_icon = false;
  bool error_icon = false;
  int default_response = 0;
};

// From the next dialog that shows up on: records it and answers it with the
// response `answer` returns (a GTK_RESPONSE_* value), from inside its modal
// loop. The answerer stays installed until Stop() or destruction.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::function<int(const SeenDialog&)> answer);
  ~DialogAnswerer();
  void Stop();
  const std::vector<SeenDialog>& seen() const { return seen_; }

 private:
  static int Tick(void* self);
  std::function<int(const SeenDialog&)> answer_;
  std::vector<SeenDialog> seen_;
  unsigned source_ = 0;
};

// Reads the pixel at (x, y) of `widget`'s on-screen area as 0xRRGGBB, or
// 0xFFFFFFFF when the X server has none there (screen_pixel.cc). It leaves
// no event behind, so it can be polled with PumpUntil while a repaint waits.
unsigned ScreenPixel(GtkWidget* widget, int x, int y);
// The same for the width x height pixels from (x, y), row by row; empty when
// the X server has none there.
std::vector<unsigned> ScreenPixels(GtkWidget* widget, int x, int y, int width, int height);

// The status label's caption as the screen shows it, read back without
// touching the label: whole (clear of both edges of its box) and centred in
// it, within the few pixels by which the ink of its first and last letters
// may differ. `when` names the moment in a failure.
void ExpectStatusCaptionWholeAndCentred(const std::string& when);
// Appends enough lines to the main window's log that each new one scrolls it.
void FillLogToScroll();

// Builds the main window as start-up does, with the waits of "Conectar"
// given, shows it and waits until it is on screen; the window is Form1 until
// CloseForm1().
// `dev_root`, when given, is where the window looks for serial ports.
struct ConnectTiming;
void OpenForm1(const ConnectTiming& timing, const std::string& dev_root = "/dev");
void OpenForm1();
// Stops the window's reader threads, destroys it and resets the program-wide
// state, so the next test starts as the program does.
void CloseForm1();

// The number of GTK/GLib warnings and criticals logged so far (each also
// fails the running test).
int GtkWarningCount();

// The application object: title, resolution scaling, the event loop and the
// end of the program.
#pragma once

#include <string>

class Application {
 public:
  // Initialises GTK with the toolkit's standard command-line options.
  void Init(int* argc, char*** argv);

  void SetTitle(const std::string& title) { title_ = title; }
  const std::string& Title() const { return title_; }

  // With scaling on, windows built from then on are scaled by the screen's
  // resolution / 96.
  void SetScaled(bool scaled) { scaled_ = scaled; }
  double ScaleFactor() const;

  // Runs the event loop until Terminate() is called.
  void Run();
  // Asks the event loop to end once the current handler has returned.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles every pending event and returns.
  void ProcessMessages();

 private:
  std::string title_;
  bool scaled_ = false;
  bool terminated_ = false;
};

// The one application object.
Application& App();

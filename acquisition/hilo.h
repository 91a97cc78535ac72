// The reader thread: runs the receive step about every 2 ms and, once per
// wall-clock second, hands the display update to the UI thread and waits.
//
// THilo's methods live in two folders:
//   acquisition/hilo.cc       making the thread, and its loop (Execute)
//   display/show_status.cc    ShowStatus, the display update it hands over
#pragma once

#include <string>

#include "toolkit/thread.h"

class THilo : public Thread {
 public:
  // Releases itself when its loop ends; runs at once unless CreateSuspended.
  // Throws "Failed to create new thread" when the system refuses one.
  explicit THilo(bool CreateSuspended);

 protected:
  void Execute() override;

 private:
  // The display update; runs on the UI thread while this thread waits.
  void ShowStatus();

  // The last status text; it changes exactly when the clock reaches a new
  // second, which is what triggers a display update.
  std::string FStatusText;
};

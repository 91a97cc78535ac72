// A repeating timer on the UI thread's event loop.
#pragma once

#include <functional>

// Runs `tick` on the UI thread about every `seconds`, behind the exception
// barrier, from construction until destruction. GLib groups whole-second
// timers of a process so that they wake it together.
class RepeatingTimer {
 public:
  RepeatingTimer(unsigned seconds, std::function<void()> tick);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

 private:
  static int Tick(void* self);
  std::function<void()> tick_;
  unsigned source_ = 0;
};

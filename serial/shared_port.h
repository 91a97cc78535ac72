// Notices when the board's lines stop while another program holds the
// port. A port has no lock: each program reading it takes part of the
// lines, and one that reads faster may take them all, so a window that
// stops updating may be a board that is fine. No GTK and no clock of its
// own: the reader thread runs it with the time and the lines received.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

#include "serial/port_users.h"

class SharedPortWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using LookUp = std::function<std::vector<PortUser>()>;

  // No line for this long is the lines having stopped; while they stay
  // away, the port's holders are looked for again this often (a look reads
  // every process's open files).
  static constexpr Clock::duration kStopped = std::chrono::seconds(2);
  static constexpr Clock::duration kLookAgain = std::chrono::seconds(5);

  // Starts over for a port connected at `now`, whose other holders at that
  // moment, `named`, the user has just been told of.
  void Start(const std::vector<PortUser>& named, Clock::time_point now);
  // The same port found again after it was lost: the lines are waited for
  // afresh, and the holders named stay named.
  void Restart(Clock::time_point now);

  // One check, `lines` being the count of lines received so far (see
  // LineReceiver::lines_taken). Once no line has come for kStopped, asks
  // `look` who else holds the port, and again every kLookAgain while the
  // lines stay away. The holders to name now: those found, when they are
  // not the ones named last; empty otherwise, and always while lines come.
  std::vector<PortUser> Check(unsigned long lines, Clock::time_point now, const LookUp& look);

 private:
  unsigned long lines_ = 0;
  Clock::time_point next_look_{};
  std::vector<pid_t> named_;  // sorted
};

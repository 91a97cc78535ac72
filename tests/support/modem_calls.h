// Records the modem lines our own code asks a terminal to raise or lower
// (TIOCMBIS, TIOCMBIC): a pseudo-terminal has no modem lines and refuses
// the calls, so they are the only trace of what a real adapter would have
// done with DTR, which resets a Nano. It wraps `ioctl` at link time, so it
// sees the code linked into the test binary, not the shared libraries.
#pragma once

#include <vector>

struct ModemCall {
  int fd;
  unsigned long request;  // TIOCMBIS or TIOCMBIC
  int lines;              // TIOCM_RTS, TIOCM_DTR, ...
};

// The calls made since the last call of this function, in order.
std::vector<ModemCall> TakeModemCalls();

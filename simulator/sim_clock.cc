/*
 * Reads the monotonic clock and turns stop signals into a flag, which the sleep tests before each
 * wait and once more on return.
 */
#include "simulator/sim_clock.h"

#include <errno.h>

namespace sim {

volatile sig_atomic_t g_stop = 0;

namespace {

void OnSignal(int) { g_stop = 1; }

}  // namespace

std::int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec FromNs(std::int64_t ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1000000000);
  // Takes the sign of `ns`: -1 gives tv_nsec -1, which is no valid timespec, so callers pass 0 or
  // more.
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

void StopOnSignals() {
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool SleepUntil(std::int64_t ns) {
  timespec at = FromNs(ns);
  while (!g_stop) {
    // The deadline is absolute, so waiting again after an interruption does not lengthen the
    // sleep; the error is the return value, not errno.
    if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != EINTR) break;
  }
  return !g_stop;
}

}  // namespace sim

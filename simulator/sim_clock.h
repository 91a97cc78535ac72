// The simulators' clock and the signals that stop them: the monotonic
// clock in nanoseconds, sleeping until a time on it, and a flag that
// SIGINT, SIGTERM or SIGHUP set so the main loop ends cleanly.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

namespace sim {

// The monotonic clock in nanoseconds, and a time in nanoseconds as the
// timespec that clock_nanosleep and ppoll take.
std::int64_t NowNs();
timespec FromNs(std::int64_t ns);

// Set by SIGINT, SIGTERM or SIGHUP once StopOnSignals() has run.
extern volatile sig_atomic_t g_stop;

// Lets those signals end the main loop cleanly (so the link is removed) and
// ignores SIGPIPE, so a reader going away is seen as an error, not death.
void StopOnSignals();

// Sleeps until the monotonic time `ns`. Returns false when a signal asked
// the program to stop.
bool SleepUntil(std::int64_t ns);

}  // namespace sim

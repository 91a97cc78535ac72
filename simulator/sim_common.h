// What the two simulated boards share: the symlink that points at their
// pty, the signals that stop them, their clock, and the number syntax of
// their options.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <string>

// The monotonic clock in nanoseconds, and a time in nanoseconds as the
// timespec that clock_nanosleep and ppoll take.
std::int64_t NowNs();
timespec FromNs(std::int64_t ns);

// Set by SIGINT, SIGTERM or SIGHUP once StopOnSignals() has run.
extern volatile sig_atomic_t g_stop;

// Lets those signals end the main loop cleanly (so the link is removed) and
// ignores SIGPIPE, so a reader going away is seen as an error, not death.
void StopOnSignals();

// A symlink to a simulator's pty. It goes with this object or Remove(), but
// only while it still points at the pty: another simulator started since
// then may have taken the path over.
class PtyLink {
 public:
  PtyLink() = default;
  ~PtyLink() { Remove(); }
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  // Points `path` at `target`. An old symlink (say from a run that was
  // killed) is replaced; any other file there is left alone and refused. On
  // failure it prints why, after "<program>: ", and returns false.
  bool Make(const std::string& path, const std::string& target, const char* program);
  void Remove();

 private:
  std::string path_;
  std::string target_;
};

// A whole finite decimal number, read in the "C" locale (the simulators
// never call setlocale).
bool ParseDouble(const char* text, double* out);

// A program a test runs as a child process, its standard output and error
// on pipes (its standard input is /dev/null). The destructor kills it if a
// failed test left it running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs `path` with `args` after it. `env` entries of the form NAME=VALUE
  // replace or add to the test's own environment.
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  Clock::time_point start_time() const { return start_time_; }

  // The first line of its standard output, without the newline; empty when
  // it ends, or prints no whole line within `guard`.
  std::string ReadFirstLine(Clock::duration guard);

  // Sends `sig` (0: none) and waits for it to end: its exit status, or -1
  // when a signal ended it or it was still running after `guard` (it is
  // then killed).
  int Stop(int sig, Clock::duration guard);

  // Everything it wrote on standard error; call after Stop().
  std::string Stderr();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  Clock::time_point start_time_;
};

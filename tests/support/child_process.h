// A program a test runs as a child process, its standard output and error
// on pipes; its standard input is /dev/null, or a pipe the test writes to.
// The destructor kills it if a failed test left it running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Its standard input.
  enum Input {
    kNoInput,    // /dev/null
    kInputPipe,  // a pipe: Write(), CloseInput()
  };

  // Runs `path` with `args` after it. `env` entries of the form NAME=VALUE
  // replace or add to the test's own environment.
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, Input input = kNoInput);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  Clock::time_point start_time() const { return start_time_; }

  // The next line of its standard output (the first, at first), without
  // the newline; empty when it ends, or prints no whole line within `guard`.
  std::string ReadLine(Clock::duration guard);
  std::string ReadFirstLine(Clock::duration guard) { return ReadLine(guard); }

  // With kInputPipe: writes `bytes` to its standard input (false when it
  // no longer reads it); closing it is the end of its input.
  bool Write(const std::string& bytes);
  void CloseInput();

  // Sends `sig` to it.
  void Signal(int sig);

  // Sends `sig` (0: none) and waits for it to end: its exit status, or -1
  // when a signal ended it or it was still running after `guard` (it is
  // then killed).
  int Stop(int sig, Clock::duration guard);

  // Everything it wrote on standard error; call after Stop().
  std::string Stderr();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;  // read from its standard output past the last line taken
  Clock::time_point start_time_;
};

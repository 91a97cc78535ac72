// A board that streams one reading over a pseudo-terminal every 10 ms,
// from a thread of its own, until stopped; the reading can be changed
// while it runs.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/pty_pair.h"

class StreamingBoard {
 public:
  // Starts streaming "12.50<TAB>-3.25<CR><LF>" on `pty`'s master, which is
  // made non-blocking: a full buffer (nobody reading) drops the line.
  explicit StreamingBoard(PtyPair& pty);
  ~StreamingBoard() { Stop(); }
  StreamingBoard(const StreamingBoard&) = delete;
  StreamingBoard& operator=(const StreamingBoard&) = delete;

  // The line sent from now on.
  void Send(const std::string& line);
  void Stop();

 private:
  PtyPair& pty_;
  std::mutex mutex_;
  std::string line_ = "12.50\t-3.25\r\n";
  std::atomic<bool> running_{true};
  std::thread thread_;
};

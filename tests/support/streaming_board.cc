/*
 * Repeats the current line from a background thread, which shares it with Send() under a mutex and
 * ends when Stop() clears the flag.
 */
#include "tests/support/streaming_board.h"

#include <fcntl.h>

#include <chrono>

StreamingBoard::StreamingBoard(PtyPair& pty) : pty_(pty) {
  fcntl(pty_.master(), F_SETFL, fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] {
    while (running_) {
      std::string line;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Working on a copy keeps the lock away from the write and the sleep, so Send() does not
        // wait for them.
        line = line_;
      }
      pty_.Write(line);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

void StreamingBoard::Send(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  line_ = line;
}

void StreamingBoard::Stop() {
  running_ = false;
  // After the first join the thread is no longer joinable, so the destructor can call Stop()
  // again.
  if (thread_.joinable()) thread_.join();
}

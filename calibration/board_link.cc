#include "calibration/board_link.h"

#include <poll.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void Append(void* to, char c) { static_cast<std::string*>(to)->push_back(c); }

}  // namespace

std::string FrameCommand(const std::string& words) {
  std::string line;
  FrameWriter w(Append, &line);
  w.Add(words.c_str());
  w.End();
  return line;
}

std::string HexText(const uint8_t* data, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += HexDigitOf(data[i] >> 4);
    s += HexDigitOf(data[i] & 0x0F);
  }
  return s;
}

// The readings asked for by MUESTREAR come as answers of their own.
constexpr int kSampleAgainMs = 1000;

void BoardLink::Sample(bool on) {
  sampling_ = on;
  if (on) {
    asked_samples_ = Clock::now() - std::chrono::milliseconds(kSampleAgainMs);
    KeepSampling();
  }
}

void BoardLink::KeepSampling() {
  if (!sampling_ || Clock::now() - asked_samples_ < std::chrono::milliseconds(kSampleAgainMs))
    return;
  asked_samples_ = Clock::now();
  port_->Write(FrameCommand(kSampleCommand));
}

bool BoardLink::WaitForInput(int fd) {
  for (;;) {
    KeepSampling();
    if (Lost()) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {port_->fd(), POLLIN, 0}};
    if (poll(p, 2, 200) < 0) continue;
    if (p[1].revents != 0) ReadSome(0);
    if (p[0].revents != 0) return true;
  }
}

bool BoardLink::ReadSome(int ms) {
  KeepSampling();
  if (port_->Lost()) return false;
  pollfd p{port_->fd(), POLLIN, 0};
  // While sampling, back at least once a second to ask for more.
  if (poll(&p, 1, sampling_ && ms > 500 ? 500 : ms) <= 0) return false;
  // A hang-up wakes poll at once, and for good: the port notices it here.
  const std::string bytes(port_->ReadWaiting(port_->WaitingCount()));
  for (char c : bytes) {
    if (reader_.Feed(static_cast<uint8_t>(c))) {
      const char* sample = AfterWord(reader_.words(), kSampleAnswer);
      if (sample != nullptr) {
        samples_.emplace_back(sample);
      } else {
        answers_.emplace_back(reader_.words(), samples_.size());
      }
    }
    // A line counts as whole only when its start was seen too: the first
    // bytes after opening may be the tail of one sent before.
    if (c == '\n') {
      if (in_line_) ++whole_lines_;
      in_line_ = true;
    }
  }
  return !bytes.empty();
}

bool BoardLink::WaitForBoard(int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  in_line_ = false;
  whole_lines_ = 0;
  while (whole_lines_ == 0) {
    const int left = MsLeft(until);
    if (left == 0 || Lost()) return false;
    ReadSome(left);
  }
  return true;
}

BoardLink::Reply BoardLink::Ask(const std::string& words, const char* answer, int timeout_ms,
                                std::string* rest) {
  // What came before this command is no answer to it: the lines already
  // waiting are read and dropped.
  ReadSome(0);
  answers_.clear();
  if (!port_->Write(FrameCommand(words))) {
    unanswered_ = true;
    return Lost() ? kLost : kSilent;
  }
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (!answers_.empty()) {
      const std::string a = answers_.front().first;
      samples_before_answer_ = answers_.front().second;
      answers_.pop_front();
      const char* after = AfterWord(a.c_str(), answer);
      if (after != nullptr) {
        *rest = after;
        return kAnswered;
      }
      if (a == kRefusedAnswer && !unanswered_) return kRefused;
    }
    const int left = MsLeft(until);
    if (left == 0 || Lost()) {
      unanswered_ = true;
      return Lost() ? kLost : kSilent;
    }
    ReadSome(left);
  }
}

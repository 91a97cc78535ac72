// The calibration tool's side of the board's command line: framed commands
// out (command.h), framed answers back, the angle lines around them
// skipped. Waits are bounded by the caller's time-outs, in milliseconds.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "firmware/giroscopio/command.h"
#include "serial/serial_port.h"

// "GIROCAL <words>*HH\r\n": a command as the tool sends it (or, in the
// tests, an answer as the board sends it).
std::string FrameCommand(const std::string& words);

// `n` bytes as upper-case hex, two digits each: how a record travels in a
// command.
std::string HexText(const uint8_t* data, int n);

class BoardLink {
 public:
  explicit BoardLink(SerialPort* port) : port_(port) {}

  // Waits for the board's first whole line: opening the port resets a Nano,
  // whose bootloader waits a moment before the firmware starts. False when
  // none comes within `timeout_ms`.
  bool WaitForBoard(int timeout_ms);

  // What became of a command.
  enum Reply {
    kAnswered,  // its answer came
    kRefused,   // the board answered ERROR: it will not do it
    kSilent,    // no answer within the time
    kLost,      // the port hung up or failed first (see Lost())
  };

  // Sends `words` and waits for the answer whose first word is `answer`
  // (one of command.h's); `rest` gets what follows it and its space (maybe
  // nothing). The board's bare ERROR ends the wait at once, refused: the
  // board answers one command at a time, and the tool sends the next only
  // once this one is answered, so an ERROR that comes after this command
  // went out is its answer. Not so after a command that went unanswered
  // (its late ERROR could come now): from then on an ERROR is ambiguous,
  // and ignored.
  Reply Ask(const std::string& words, const char* answer, int timeout_ms, std::string* rest);

  // Sampling: while on, the board is asked for every line's reading
  // (MUESTREAR) again each second, from every wait below, and the
  // readings are kept in the order they come, the words after "MUESTRA".
  void Sample(bool on);
  const std::vector<std::string>& samples() const { return samples_; }
  // How many readings had come before the answer the last Ask() returned.
  size_t samples_before_answer() const { return samples_before_answer_; }
  // Waits until `fd` (the user's input) can be read, meanwhile reading the
  // board's lines. False when the board is lost first.
  bool WaitForInput(int fd);

  // True once the port has hung up or failed (the board was unplugged):
  // the waits above then end at once, false, instead of running out their
  // time. Error() is the system's reason.
  bool Lost() const { return port_->Lost(); }
  int Error() const { return port_->last_error(); }

 private:
  // Reads what arrives within `ms`, at most; false when nothing did, or
  // when the port was lost.
  bool ReadSome(int ms);

  // Asks for more readings when a second has passed since the last time.
  void KeepSampling();

  SerialPort* port_;
  FrameReader reader_;
  bool in_line_ = false;  // bytes of a line have come since the last line end
  int whole_lines_ = 0;
  // A command went unanswered: its answer may still come.
  bool unanswered_ = false;
  // The answers not yet taken, each with the number of readings come
  // before it.
  std::deque<std::pair<std::string, size_t>> answers_;
  bool sampling_ = false;
  std::chrono::steady_clock::time_point asked_samples_;
  std::vector<std::string> samples_;
  size_t samples_before_answer_ = 0;
};

// The calibration tool's side of the board's command line: framed commands
// out (command.h), framed answers back, the angle lines around them
// skipped. Waits are bounded by the caller's time-outs, in milliseconds.
#pragma once

#include <deque>
#include <string>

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

  // Sends `words` and waits for the answer whose first word is `answer`
  // (one of command.h's); `rest` gets what follows it and its space (maybe
  // nothing). False when writing fails or no such answer comes within
  // `timeout_ms`.
  bool Ask(const std::string& words, const char* answer, int timeout_ms, std::string* rest);

  // True once the port has hung up or failed (the board was unplugged):
  // the waits above then end at once, false, instead of running out their
  // time. Error() is the system's reason.
  bool Lost() const { return port_->Lost(); }
  int Error() const { return port_->last_error(); }

 private:
  // Reads what arrives within `ms`, at most; false when nothing did, or
  // when the port was lost.
  bool ReadSome(int ms);

  SerialPort* port_;
  FrameReader reader_;
  bool in_line_ = false;  // bytes of a line have come since the last line end
  int whole_lines_ = 0;
  std::deque<std::string> answers_;
};

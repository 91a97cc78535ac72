// The real board and user for giroscopio-calibrar: the serial port at
// `path` (BoardLink's commands over it), and the user's Enter on `input`
// (standard input).
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "calibration/board_link.h"
#include "calibration/tool_board.h"
#include "serial/serial_port.h"

class PortBoard : public ToolBoard {
 public:
  PortBoard(const std::string& path, int input) : path_(path), input_(input) {}
  ~PortBoard() override;

  std::vector<PortUser> OthersOnPort() override;
  bool Open(int* error, std::string* why) override;
  bool WaitForBoard(int timeout_ms) override { return link_.WaitForBoard(timeout_ms); }
  BoardLink::Reply Ask(const std::string& words, const char* answer, int timeout_ms,
                       std::string* rest) override {
    return link_.Ask(words, answer, timeout_ms, rest);
  }
  void Sample(bool on) override { link_.Sample(on); }
  const std::vector<std::string>& samples() const override { return link_.samples(); }
  size_t samples_before_answer() const override { return link_.samples_before_answer(); }
  bool Lost() const override { return link_.Lost(); }
  int Error() const override { return link_.Error(); }
  Press WaitForEnter() override;
  void HoldInterrupt(bool hold) override;

 private:
  std::string path_;
  int input_;
  std::string typed_;  // what the user typed past the last line taken
  SerialPort port_;
  BoardLink link_{&port_};
  struct sigaction interrupt_ = {};  // the handler while held
};

// What giroscopio-calibrar's dialogue needs of the world: the port, the
// board behind it (its commands and the readings it streams), and the
// user at it (Enter, Ctrl-C). The real one is PortBoard (port_board.h);
// the tests play both board and user from a script.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "calibration/board_link.h"
#include "serial/port_users.h"

class ToolBoard {
 public:
  virtual ~ToolBoard() = default;

  // The other programs that hold the port open (a port has no lock of
  // its own).
  virtual std::vector<PortUser> OthersOnPort() = 0;
  // Opens and configures the port; false with the system's `error` and
  // why it failed in the user's words (`why`).
  virtual bool Open(int* error, std::string* why) = 0;

  // As BoardLink's: the board's first line, a command and its answer,
  // the readings streamed meanwhile, whether the port was lost.
  virtual bool WaitForBoard(int timeout_ms) = 0;
  virtual BoardLink::Reply Ask(const std::string& words, const char* answer, int timeout_ms,
                               std::string* rest) = 0;
  virtual void Sample(bool on) = 0;
  virtual const std::vector<std::string>& samples() const = 0;
  virtual size_t samples_before_answer() const = 0;
  virtual bool Lost() const = 0;
  virtual int Error() const = 0;  // the system's reason, once lost

  // What became of a wait for the user.
  enum Press {
    kEnter,       // the user pressed Enter
    kEndOfInput,  // standard input ended: as Ctrl-C
    kBoardLost,   // the board was lost first
  };
  // Waits for the user's Enter, reading the board's lines meanwhile.
  virtual Press WaitForEnter() = 0;
  // While held, Ctrl-C does nothing (the record is on its way).
  virtual void HoldInterrupt(bool hold) = 0;
};

#include "calibration/port_board.h"

#include <errno.h>
#include <unistd.h>

#include "app/texts.h"
#include "serial/open_failure.h"
#include "serial/port_users.h"

PortBoard::~PortBoard() {
  if (port_.IsOpen()) port_.CloseAndRelease();
}

std::vector<PortUser> PortBoard::OthersOnPort() { return OtherPortUsers(path_); }

bool PortBoard::Open(int* error, std::string* why) {
  if (port_.OpenAndConfigure(path_, LineSettings())) return true;
  *error = port_.last_error();
  *why = OpenFailureText(ExamineOpenFailure(*error, path_, "/dev"), texts::kPalabrasFalloApertura);
  return false;
}

ToolBoard::Press PortBoard::WaitForEnter() {
  // A line at a time, without stdio's buffer: what the user typed ahead
  // waits here for the next pose, not in a buffer poll cannot see.
  for (;;) {
    const size_t end = typed_.find('\n');
    if (end != std::string::npos) {
      typed_.erase(0, end + 1);
      return kEnter;
    }
    if (!link_.WaitForInput(input_)) return kBoardLost;
    char bytes[256];
    const ssize_t n = read(input_, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kEndOfInput;
    if (n == 0) {
      // A last line without its newline still counts.
      if (typed_.empty()) return kEndOfInput;
      typed_.clear();
      return kEnter;
    }
    typed_.append(bytes, static_cast<size_t>(n));
  }
}

void PortBoard::HoldInterrupt(bool hold) {
  if (hold) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &interrupt_);
  } else {
    sigaction(SIGINT, &interrupt_, nullptr);
  }
}

/*
 * Keeps one link name while the pseudo-terminal behind it is replaced, so a board can vanish and
 * return.
 */
#include "tests/support/plugged_board.h"

#include <stdio.h>
#include <unistd.h>

#include "tests/support/tty_hangup.h"

bool PluggedBoard::Plug() {
  pty_ = std::make_unique<PtyPair>();
  // symlink() refuses an existing name, so the link is made aside and renamed over any old one.
  const std::string temp = dir_.link() + ".new";
  return pty_->ok() && symlink(pty_->slave_path().c_str(), temp.c_str()) == 0 &&
         rename(temp.c_str(), dir_.link().c_str()) == 0;
}

std::string PluggedBoard::Unplug(bool usb) {
  if (unlink(dir_.link().c_str()) != 0) return "unlink failed";
  if (!usb) {
    pty_->CloseMaster();
    return "";
  }
  return HangUpTerminal(pty_->slave(), pty_->slave_path());
}

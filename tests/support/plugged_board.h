// A board that reaches the program through a link, as a USB adapter does
// through /dev/serial/by-id: unplugging removes the link and hangs the line
// up; plugging in makes a new device and links it again.
#pragma once

#include <memory>
#include <string>

#include "tests/support/link_dir.h"
#include "tests/support/pty_pair.h"

class PluggedBoard {
 public:
  PluggedBoard() : dir_("giroscopio_plug", "placa") {}
  bool ok() const { return !dir_.path().empty() && pty_ && pty_->ok(); }
  // The name the program is given: the link.
  std::string path() const { return dir_.link(); }
  PtyPair& pty() { return *pty_; }

  // A new device behind the link; false when it could not be made.
  bool Plug();
  // Unplugs: the link goes, then the line hangs up, by the board's side
  // closing or by the kernel as for a USB adapter. Empty, or why it failed.
  std::string Unplug(bool usb);

 private:
  LinkDir dir_;
  std::unique_ptr<PtyPair> pty_;
};

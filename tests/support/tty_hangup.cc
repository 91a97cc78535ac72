/*
 * Tries the hang-up directly and, if that is refused for lack of privilege, has a helper do it
 * through sudo, whose -n makes it fail instead of prompting for a password.
 */
#include "tests/support/tty_hangup.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include <chrono>

#include "tests/support/child_process.h"

std::string HangUpTerminal(int fd, const std::string& path) {
  if (ioctl(fd, TIOCVHANGUP) == 0) return "";
  // Root would not cure other errors, such as ENOTTY for a descriptor that is no terminal, so they
  // are reported at once.
  if (errno != EPERM) return std::string("TIOCVHANGUP: ") + strerror(errno);
  // Not allowed to ourselves: the helper does it as root.
  ChildProcess helper("/usr/bin/sudo", {"-n", GIROSCOPIO_TTY_HANGUP, path});
  if (!helper.started()) return "cannot run /usr/bin/sudo";
  const int status = helper.Stop(0, std::chrono::seconds(30));
  if (status == 0) return "";
  return "TIOCVHANGUP needs CAP_SYS_ADMIN: run the tests as root or as a user with sudo "
         "without a password; sudo -n " GIROSCOPIO_TTY_HANGUP " said: " +
         helper.Stderr();
}

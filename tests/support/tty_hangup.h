// Hangs a terminal up the way the kernel does when a USB serial adapter is
// unplugged (TIOCVHANGUP): every descriptor open on it then reads end of
// file and polls POLLHUP. That needs CAP_SYS_ADMIN; a test running as a
// plain user has it done through `sudo -n` by a small helper program.
#pragma once

#include <string>

// Hangs up the terminal open as `fd` at `path`. Empty on success, else why
// it could not be done.
std::string HangUpTerminal(int fd, const std::string& path);

// Which other programs hold a serial port open: a port has no lock of its
// own, so a second program that opens it gets half of every line, and the
// board seems to say nothing. Read from /proc: each process's open files
// are links in /proc/PID/fd, and its name is in /proc/PID/comm.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct PortUser {
  pid_t pid;
  std::string name;  // the program's name as the kernel keeps it (up to 15 bytes)
};

// The processes other than `self` with `device` open (the same character
// device, whatever path they opened it by), read from `proc` (normally
// "/proc"). Processes whose files may not be read (another user's, without
// privilege) are not seen.
std::vector<PortUser> PortUsers(const std::string& device, pid_t self,
                                const std::string& proc = "/proc");

// Which other programs hold a serial port open: a port has no lock of its
// own, so a second program that opens it gets part of every line, and the
// board seems to say less, or nothing. Read from /proc: each process's open
// files are links in /proc/PID/fd, and its name is in /proc/PID/comm.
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
// privilege) are not seen. For a pseudo-terminal, a process that also
// holds its other side (its master) is the far end of the line, as a
// simulated board is: it writes the lines and is not counted.
std::vector<PortUser> PortUsers(const std::string& device, pid_t self,
                                const std::string& proc = "/proc");

// The processes other than this one with `device` open; this process's own
// descriptors never count.
std::vector<PortUser> OtherPortUsers(const std::string& device);
// The same for the terminal this process has open as descriptor `fd`,
// whatever name it came by.
std::vector<PortUser> OtherPortUsers(int fd);

// "minicom (PID 1234), cat (PID 99)": the users as a person reads them.
std::string PortUsersText(const std::vector<PortUser>& users);

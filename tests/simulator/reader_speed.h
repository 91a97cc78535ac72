// Sets any speed on a serial port or pty, as a reader a few per cent off a
// standard rate would: the one place in the tests that speaks termios2.
#pragma once

#include <cstdint>

// False when the port refuses it.
bool SetReaderSpeed(int fd, std::uint32_t baud);

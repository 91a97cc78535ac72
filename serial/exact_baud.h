// Setting a baud rate that has no B-constant, through the kernel's termios2
// interface. Kept apart because <asm/termbits.h> clashes with <termios.h>.
#pragma once

#include <cstdint>

// Sets both directions of the terminal `fd` to exactly `baud` bits per
// second, leaving every other setting as it is. False with errno set by the
// failing call when the device cannot be queried or refuses the rate.
bool SetExactBaud(int fd, uint32_t baud);

// The speed the terminal `fd` sends at, in bits per second, whether it was
// set by a B-constant or exactly. False when the device cannot be queried.
bool ReadOutputBaud(int fd, uint32_t* baud);

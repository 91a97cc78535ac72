// Reads a terminal's exact speeds through termios2, for checking rates that
// have no B-constant. Its own file: <asm/termbits.h> clashes with <termios.h>.
#pragma once

#include <cstdint>

struct ExactSpeeds {
  bool other = false;  // the output rate is given as a number (BOTHER)
  uint32_t output = 0;
  uint32_t input = 0;
};

bool ReadExactSpeeds(int fd, ExactSpeeds* speeds);

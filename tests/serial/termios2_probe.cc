// Reads back the kernel's own idea of a terminal's speeds.
#include "tests/serial/termios2_probe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool ReadExactSpeeds(int fd, ExactSpeeds* speeds) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  speeds->other = (tio.c_cflag & CBAUD) == BOTHER;
  speeds->output = tio.c_ospeed;
  speeds->input = tio.c_ispeed;
  return true;
}

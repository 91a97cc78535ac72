// The one place that speaks termios2: nothing here may include <termios.h>,
// whose struct termios has a different layout from the kernel's.
#include "serial/exact_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetExactBaud(int fd, uint32_t baud) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  // BOTHER in the output field only; an input field of zero tells the kernel
  // that input runs at the output rate.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER;
  tio.c_ospeed = baud;
  tio.c_ispeed = baud;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

bool ReadOutputBaud(int fd, uint32_t* baud) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  *baud = tio.c_ospeed;
  return true;
}

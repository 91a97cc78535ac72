// Nothing here may include <termios.h>, whose struct termios has another
// layout than the kernel's termios2.
#include "tests/simulator/reader_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetReaderSpeed(int fd, std::uint32_t baud) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag = (tio.c_cflag & ~CBAUD) | BOTHER;
  tio.c_ispeed = tio.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

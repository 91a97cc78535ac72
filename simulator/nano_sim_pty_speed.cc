// The one place in the simulator that speaks termios2, whose speed field
// holds any rate: nothing here may include <termios.h>, whose struct termios
// has another layout than the kernel's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "simulator/nano_sim_chip.h"

namespace nano_sim {

std::uint32_t PtySpeed(int fd) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

}  // namespace nano_sim

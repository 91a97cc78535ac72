// tty_hangup PATH: hangs up the terminal at PATH (TIOCVHANGUP), as a USB
// serial adapter is hung up when unplugged. Run as root by tests that are not.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tty_hangup PATH\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || ioctl(fd, TIOCVHANGUP) != 0) {
    fprintf(stderr, "tty_hangup %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  close(fd);
  return 0;
}

#include "tests/support/close_fault.h"

#include <errno.h>

#include <atomic>

namespace {

std::atomic<int> failing_fd{-1};

}  // namespace

void FailNextCloseOf(int fd) { failing_fd = fd; }

// The linker sends every close() of our objects here (-Wl,--wrap=close).
extern "C" int __real_close(int fd);
extern "C" int __wrap_close(int fd) {
  int target = fd;
  if (fd >= 0 && failing_fd.compare_exchange_strong(target, -1)) {
    __real_close(fd);
    errno = EIO;
    return -1;
  }
  return __real_close(fd);
}

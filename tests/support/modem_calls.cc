#include "tests/support/modem_calls.h"

#include <stdarg.h>
#include <sys/ioctl.h>

#include <mutex>
#include <utility>

namespace {

std::mutex calls_mutex;
std::vector<ModemCall> calls;

}  // namespace

std::vector<ModemCall> TakeModemCalls() {
  std::lock_guard<std::mutex> lock(calls_mutex);
  return std::exchange(calls, {});
}

// The linker sends every ioctl() of our objects here (-Wl,--wrap=ioctl).
// Every request our code makes takes one pointer argument.
extern "C" int __real_ioctl(int fd, unsigned long request, void* argument);
extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (request == TIOCMBIS || request == TIOCMBIC) {
    std::lock_guard<std::mutex> lock(calls_mutex);
    calls.push_back({fd, request, *static_cast<int*>(argument)});
  }
  return __real_ioctl(fd, request, argument);
}

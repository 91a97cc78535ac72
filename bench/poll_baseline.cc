// The cheapest possible reader of the board: only the 2 ms poll loop of the
// reader thread (bytes waiting? read them; read the clock; sleep), with no
// window, no line assembly and no drawing. bench/live_load.sh runs it beside
// the program to tell what the program adds to the loop itself.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: poll_baseline DEVICE SECONDS\n");
    return 2;
  }
  const char* path = argv[1];
  char* end = nullptr;
  const double seconds = std::strtod(argv[2], &end);
  if (end == argv[2] || *end != '\0' || !(seconds > 0)) {
    std::fprintf(stderr, "poll_baseline: bad number of seconds: %s\n", argv[2]);
    return 2;
  }

  const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "poll_baseline: open %s: %s\n", path, std::strerror(errno));
    return 1;
  }

  // The loop reads the wall clock once a cycle, as the reader thread does for
  // its status text; the same reading serves for the deadline.
  timespec start{};
  clock_gettime(CLOCK_REALTIME, &start);
  const double deadline = Seconds(start) + seconds;
  const timespec pause{0, 2 * 1000 * 1000};
  std::vector<char> buffer;
  unsigned long long bytes = 0;
  unsigned long long cycles = 0;
  for (;;) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
      buffer.resize(static_cast<std::size_t>(waiting));
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n > 0) bytes += static_cast<unsigned long long>(n);
    }
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    ++cycles;
    if (Seconds(wall) >= deadline) break;
    nanosleep(&pause, nullptr);
  }
  close(fd);
  std::fprintf(stderr, "poll_baseline: %llu cycles, %llu bytes read\n", cycles, bytes);
  return 0;
}

/*
 * Turns stop signals into a flag, reads and converts monotonic time, keeps a symlink and parses
 * numbers. The handler only stores to g_stop, so a loop has to check the flag itself.
 * PtyLink::Make() records path and target on success, and Remove() relies on that record.
 */
#include "simulator/sim_common.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

volatile sig_atomic_t g_stop = 0;

namespace {

void OnSignal(int) { g_stop = 1; }

}  // namespace

std::int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec FromNs(std::int64_t ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1000000000);
  // 2500000000 ns gives 2 s and 500000000 ns; a negative `ns` can leave a negative tv_nsec, which
  // clock_nanosleep refuses.
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

void StopOnSignals() {
  // The zeroed flags leave out SA_RESTART, so a blocked read returns with EINTR instead of
  // resuming.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool PtyLink::Make(const std::string& path, const std::string& target, const char* program) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (symlink(target.c_str(), path.c_str()) == 0) {
      path_ = path;
      target_ = target;
      return true;
    }
    // Saved first, because lstat() may overwrite errno before the message is printed.
    int err = errno;
    struct stat st;
    if (err != EEXIST || lstat(path.c_str(), &st) != 0) {
      std::fprintf(stderr, "%s: cannot create %s: %s\n", program, path.c_str(), std::strerror(err));
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "%s: %s exists and is not a symlink; not replacing it\n", program,
                   path.c_str());
      return false;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      std::fprintf(stderr, "%s: cannot remove old link %s: %s\n", program, path.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  std::fprintf(stderr, "%s: %s keeps reappearing\n", program, path.c_str());
  return false;
}

void PtyLink::Remove() {
  if (path_.empty()) return;
  char now[256];
  ssize_t n = readlink(path_.c_str(), now, sizeof now);
  // readlink() adds no terminating null, so the length is checked as well as the bytes.
  if (n > 0 && static_cast<std::size_t>(n) == target_.size() &&
      target_.compare(0, target_.size(), now, static_cast<std::size_t>(n)) == 0) {
    unlink(path_.c_str());
  }
  path_.clear();
}

bool ParseDouble(const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  // "12x" stops at the x and "1e999" sets ERANGE; both leave `out` untouched.
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

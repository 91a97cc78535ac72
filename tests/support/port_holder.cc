#include "tests/support/port_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

namespace {

// Closes the descriptors from `first` on, but `keep`. Only what is safe
// between fork and exec in a process with threads.
void CloseAllBut(int first, int keep) {
  if ((keep <= first || close_range(first, keep - 1, 0) == 0) &&
      close_range(keep + 1, UINT_MAX, 0) == 0)
    return;
  for (int fd = first; fd < 1024; ++fd)
    if (fd != keep) close(fd);
}

}  // namespace

PortHolder::PortHolder(const std::string& path, const char* name) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    CloseAllBut(STDERR_FILENO + 1, ready[1]);
    prctl(PR_SET_NAME, name);
    const char c = open(path.c_str(), O_RDWR | O_NOCTTY) >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  holding_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
}

PortHolder::~PortHolder() { Release(); }

void PortHolder::Release() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  holding_ = false;
}

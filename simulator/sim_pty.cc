/*
 * Opens a pty pair, configures it through the slave descriptor and manages a symlink to it. Open()
 * fills slave_path_, which can serve as the target for PtyLink::Make(). LetReaderDrain() watches
 * the queue through our own slave descriptor, so it has to run before CloseMaster(). PtyLink
 * records path and target only once the link exists, and Remove() acts on that record.
 */
#include "simulator/sim_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "simulator/sim_clock.h"

namespace sim {

Pty::~Pty() {
  CloseMaster();
  if (slave_ >= 0) close(slave_);
}

bool Pty::Open(Slave slave, const char* program) {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "%s: openpty: %s\n", program, std::strerror(errno));
    master_ = slave_ = -1;
    return false;
  }
  slave_path_ = name;
  if (fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 || fcntl(slave_, F_SETFD, FD_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s: fcntl FD_CLOEXEC: %s\n", program, std::strerror(errno));
    // Both descriptors stay open on this and the later failures; the destructor closes them.
    return false;
  }
  int flags = fcntl(master_, F_GETFL);
  if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "%s: fcntl O_NONBLOCK: %s\n", program, std::strerror(errno));
    return false;
  }
  // The settings stay with the pty when the slave closes.
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) {
    std::fprintf(stderr, "%s: tcgetattr: %s\n", program, std::strerror(errno));
    return false;
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
    std::fprintf(stderr, "%s: tcsetattr: %s\n", program, std::strerror(errno));
    return false;
  }
  if (slave == Slave::kClose) {
    close(slave_);
    slave_ = -1;
  }
  return true;
}

void Pty::LetReaderDrain(std::int64_t idle_ns) {
  std::int64_t give_up = NowNs() + idle_ns;
  // -1 marks that no count has been taken yet, so the first one is only a baseline.
  int last = -1;
  while (!g_stop && NowNs() < give_up) {
    // poll() on the slave first moves what the kernel still holds from
    // our writes into the slave's queue; FIONREAD alone would miss it.
    pollfd p{slave_, POLLIN, 0};
    int queued = 0;
    // Raw mode sets VMIN to 1, so a single unread byte raises POLLIN; without it the reader has
    // taken everything.
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
    if (ioctl(slave_, FIONREAD, &queued) != 0) return;
    // A drop from 40 queued bytes to 25 restarts the idle time; a second count of 25 lets it run
    // on.
    if (last >= 0 && queued < last) give_up = NowNs() + idle_ns;
    last = queued;
    SleepUntil(NowNs() + 5000000);
  }
}

void Pty::CloseMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

bool PtyLink::Make(const std::string& path, const std::string& target, const char* program) {
  // The first pass may clear an old link and the second then creates ours; the limit stops an
  // endless contest with another process that recreates it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (symlink(target.c_str(), path.c_str()) == 0) {
      path_ = path;
      target_ = target;
      return true;
    }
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
    // ENOENT means someone else removed the link first, which serves just as well.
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
  if (n > 0 && static_cast<std::size_t>(n) == target_.size() &&
      target_.compare(0, target_.size(), now, static_cast<std::size_t>(n)) == 0) {
    unlink(path_.c_str());
  }
  // Emptying the path makes a later call, such as the destructor's, do nothing.
  path_.clear();
}

}  // namespace sim

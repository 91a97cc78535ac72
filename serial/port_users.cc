#include "serial/port_users.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// The digits of a /proc entry as a process id; 0 when it is not one.
pid_t AsPid(const char* name) {
  char* end = nullptr;
  const long v = std::strtol(name, &end, 10);
  return end != name && *end == '\0' && v > 0 ? static_cast<pid_t>(v) : 0;
}

// The kernel's numbers of the pseudo-terminals: slaves are majors 136 to
// 143, 256 to a major; every master is a descriptor of the multiplexer 5:2,
// whose fdinfo names the pair by its index.
constexpr unsigned kFirstSlaveMajor = 136, kLastSlaveMajor = 143;
const dev_t kMultiplexer = makedev(5, 2);

// The index of the pseudo-terminal whose slave is `device`; -1 when it is
// no pseudo-terminal slave.
long SlaveIndex(dev_t device) {
  const unsigned major_number = major(device);
  if (major_number < kFirstSlaveMajor || major_number > kLastSlaveMajor) return -1;
  return static_cast<long>((major_number - kFirstSlaveMajor) * 256 + minor(device));
}

// The pair index in the fdinfo of a master descriptor; -1 when not there.
long MasterIndex(const std::string& fdinfo) {
  std::ifstream info(fdinfo);
  std::string line;
  static const std::string kKey = "tty-index:";
  while (std::getline(info, line)) {
    if (line.compare(0, kKey.size(), kKey) == 0)
      return std::strtol(line.c_str() + kKey.size(), nullptr, 10);
  }
  return -1;
}

// What one process holds of the device.
struct Holding {
  bool device = false;      // the device itself
  bool other_side = false;  // the master of the pseudo-terminal that is the device
};

Holding HoldingOf(const std::string& dir, const struct stat& target, long slave_index) {
  Holding holding;
  DIR* fds = opendir((dir + "/fd").c_str());
  if (fds == nullptr) return holding;
  while (const dirent* f = readdir(fds)) {
    struct stat st;
    // stat follows the link to the file itself: the same device node is
    // the same port, by whichever name it was opened. (The node's file
    // system counts too: a pty of another devpts, in a container, has
    // the same device numbers and is another port.)
    if (f->d_name[0] == '.' || stat((dir + "/fd/" + f->d_name).c_str(), &st) != 0) continue;
    if (!S_ISCHR(st.st_mode)) continue;
    if (st.st_rdev == target.st_rdev && st.st_dev == target.st_dev) holding.device = true;
    if (slave_index >= 0 && st.st_rdev == kMultiplexer &&
        MasterIndex(dir + "/fdinfo/" + f->d_name) == slave_index) {
      holding.other_side = true;
    }
  }
  closedir(fds);
  return holding;
}

std::vector<PortUser> UsersOf(const struct stat& target, pid_t self, const std::string& proc) {
  std::vector<PortUser> users;
  if (!S_ISCHR(target.st_mode)) return users;
  const long slave_index = SlaveIndex(target.st_rdev);
  DIR* all = opendir(proc.c_str());
  if (all == nullptr) return users;
  while (const dirent* e = readdir(all)) {
    const pid_t pid = AsPid(e->d_name);
    if (pid == 0 || pid == self) continue;
    const std::string dir = proc + "/" + e->d_name;
    const Holding holding = HoldingOf(dir, target, slave_index);
    if (!holding.device || holding.other_side) continue;
    std::string name;
    std::ifstream comm(dir + "/comm");
    std::getline(comm, name);
    users.push_back({pid, name.empty() ? "?" : name});
  }
  closedir(all);
  return users;
}

}  // namespace

std::vector<PortUser> PortUsers(const std::string& device, pid_t self, const std::string& proc) {
  struct stat target;
  if (stat(device.c_str(), &target) != 0) return {};
  return UsersOf(target, self, proc);
}

std::vector<PortUser> OtherPortUsers(const std::string& device) {
  return PortUsers(device, getpid());
}

std::vector<PortUser> OtherPortUsers(int fd) {
  struct stat target;
  if (fstat(fd, &target) != 0) return {};
  return UsersOf(target, getpid(), "/proc");
}

std::string PortUsersText(const std::vector<PortUser>& users) {
  std::string text;
  for (const PortUser& u : users) {
    text += (text.empty() ? "" : ", ") + u.name + " (PID " + std::to_string(u.pid) + ")";
  }
  return text;
}

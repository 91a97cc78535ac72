#include "calibration/port_users.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace {

// The digits of a /proc entry as a process id; 0 when it is not one.
pid_t AsPid(const char* name) {
  char* end = nullptr;
  const long v = std::strtol(name, &end, 10);
  return end != name && *end == '\0' && v > 0 ? static_cast<pid_t>(v) : 0;
}

}  // namespace

std::vector<PortUser> PortUsers(const std::string& device, pid_t self, const std::string& proc) {
  std::vector<PortUser> users;
  struct stat target;
  if (stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return users;
  DIR* all = opendir(proc.c_str());
  if (all == nullptr) return users;
  while (const dirent* e = readdir(all)) {
    const pid_t pid = AsPid(e->d_name);
    if (pid == 0 || pid == self) continue;
    const std::string dir = proc + "/" + e->d_name;
    DIR* fds = opendir((dir + "/fd").c_str());
    if (fds == nullptr) continue;
    bool holds = false;
    while (const dirent* f = readdir(fds)) {
      struct stat st;
      // stat follows the link to the file itself: the same device node is
      // the same port, by whichever name it was opened. (The node's file
      // system counts too: a pty of another devpts, in a container, has
      // the same device numbers and is another port.)
      if (f->d_name[0] == '.' || stat((dir + "/fd/" + f->d_name).c_str(), &st) != 0) continue;
      if (S_ISCHR(st.st_mode) && st.st_rdev == target.st_rdev && st.st_dev == target.st_dev) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (!holds) continue;
    std::string name;
    std::ifstream comm(dir + "/comm");
    std::getline(comm, name);
    users.push_back({pid, name.empty() ? "?" : name});
  }
  closedir(all);
  return users;
}

// The explanation of a failed open, and the look at the system it needs.
#include "serial/open_failure.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "serial/port_list.h"

namespace {

// `words` with every "{grupo}" replaced by `group`.
std::string WithGroup(const char* words, const std::string& group) {
  static constexpr char kMark[] = "{grupo}";
  std::string text = words;
  for (size_t at = text.find(kMark); at != std::string::npos;
       at = text.find(kMark, at + group.size())) {
    text.replace(at, sizeof kMark - 1, group);
  }
  return text;
}

// Errors that say the path leads to no serial port: a missing node, a node
// without its device, a folder, or a file that is no terminal.
bool NoPortThere(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENODEV:
    case ENXIO:
    case ENOTTY:
      return true;
    default:
      return false;
  }
}

std::string Fix(const OpenFailure& f, const OpenFailureWords& words) {
  const bool refused = f.error == EACCES || f.error == EPERM;
  // Nobody should be told to join root's group to read a serial port.
  const bool joinable = !f.group.empty() && f.group != "root";
  if (refused && joinable && f.membership == GroupMembership::kNone) {
    return WithGroup(words.not_in_group, f.group) + "\n" + WithGroup(words.group_command, f.group);
  }
  if (refused && joinable && f.membership == GroupMembership::kAfterNextLogin) {
    return WithGroup(words.group_after_login, f.group);
  }
  if (f.error == EBUSY) return words.busy;
  if (NoPortThere(f.error)) {
    if (f.ports_present.empty()) return words.no_ports;
    std::string list = words.ports_present;
    for (const std::string& port : f.ports_present) list += "\n" + port;
    return list;
  }
  return "";
}

// The name of group `gid`; empty when it has none.
std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->gr_name;
}

// Whether this process has group `gid`, or else the user's entry or the
// group's member list gives it to them at their next login.
GroupMembership MembershipOf(gid_t gid) {
  if (getegid() == gid) return GroupMembership::kActive;
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? count : 0);
  if (count > 0 && getgroups(count, groups.data()) == count) {
    for (gid_t g : groups) {
      if (g == gid) return GroupMembership::kActive;
    }
  }
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* me = nullptr;
  if (getpwuid_r(geteuid(), &user, buffer.data(), buffer.size(), &me) != 0 || !me) {
    return GroupMembership::kUnknown;
  }
  if (me->pw_gid == gid) return GroupMembership::kAfterNextLogin;
  std::vector<char> group_buffer(65536);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, group_buffer.data(), group_buffer.size(), &found) != 0 || !found) {
    return GroupMembership::kUnknown;
  }
  for (char** member = found->gr_mem; *member; ++member) {
    if (std::strcmp(*member, me->pw_name) == 0) return GroupMembership::kAfterNextLogin;
  }
  return GroupMembership::kNone;
}

}  // namespace

std::string OpenFailureText(const OpenFailure& failure, const OpenFailureWords& words) {
  std::string reason;
  if (failure.error != 0) {
    char buffer[256];
    // GNU strerror_r: the locale's text, thread-safe, maybe not in `buffer`.
    reason = strerror_r(failure.error, buffer, sizeof buffer);
    if (!reason.empty() && reason.back() != '.') reason += '.';
  }
  const std::string fix = Fix(failure, words);
  if (reason.empty() || fix.empty()) return reason + fix;
  return reason + "\n\n" + fix;
}

OpenFailure ExamineOpenFailure(int error, const std::string& path, const std::string& dev_root) {
  OpenFailure failure;
  failure.error = error;
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    failure.group = GroupName(st.st_gid);
    if (!failure.group.empty()) failure.membership = MembershipOf(st.st_gid);
  }
  failure.ports_present = SerialPortsPresent(dev_root);
  return failure;
}

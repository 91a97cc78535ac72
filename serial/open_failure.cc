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

// A group as the system lists it: its name and its members by name.
struct GroupEntry {
  bool found = false;
  std::string name;
  std::vector<std::string> members;
};

// Group `gid`, looked up once; not found when it has no entry. The buffer
// grows while the entry does not fit (a group of many members).
GroupEntry LookUpGroup(gid_t gid) {
  GroupEntry entry;
  std::vector<char> buffer(16384);
  group storage{};
  group* found = nullptr;
  int error;
  while ((error = getgrgid_r(gid, &storage, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || !found) return entry;
  entry.found = true;
  entry.name = found->gr_name;
  for (char** member = found->gr_mem; *member; ++member) entry.members.emplace_back(*member);
  return entry;
}

// Whether this process has group `gid`, or else the user's entry or the
// group's member list (in `group`) gives it to them at their next login.
GroupMembership MembershipOf(gid_t gid, const GroupEntry& group) {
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
  if (!group.found) return GroupMembership::kUnknown;
  for (const std::string& member : group.members) {
    if (member == me->pw_name) return GroupMembership::kAfterNextLogin;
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
    const GroupEntry group = LookUpGroup(st.st_gid);
    failure.group = group.name;
    if (group.found) failure.membership = MembershipOf(st.st_gid, group);
  }
  failure.ports_present = SerialPortsPresent(dev_root);
  return failure;
}

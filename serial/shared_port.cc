#include "serial/shared_port.h"

#include <algorithm>

namespace {

std::vector<pid_t> SortedPids(const std::vector<PortUser>& users) {
  std::vector<pid_t> pids;
  for (const PortUser& user : users) pids.push_back(user.pid);
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

void SharedPortWatch::Start(const std::vector<PortUser>& named, Clock::time_point now) {
  named_ = SortedPids(named);
  Restart(now);
}

void SharedPortWatch::Restart(Clock::time_point now) { next_look_ = now + kStopped; }

std::vector<PortUser> SharedPortWatch::Check(unsigned long lines, Clock::time_point now,
                                             const LookUp& look) {
  if (lines != lines_) {
    lines_ = lines;
    Restart(now);
    return {};
  }
  if (now < next_look_) return {};
  next_look_ = now + kLookAgain;
  std::vector<PortUser> found = look();
  std::vector<pid_t> pids = SortedPids(found);
  // The same holders are not named twice in a row: a program that takes
  // part of the lines stops them again and again.
  if (pids == named_) return {};
  named_ = std::move(pids);
  return found;
}

#include "serial/link_watch.h"

#include <dirent.h>
#include <stdlib.h>

#include <memory>
#include <utility>

namespace {

// The device a path leads to, links followed; empty when there is none.
std::string DeviceOf(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

std::string StableDevicePath(const std::string& path, const std::string& by_id_dir) {
  const std::string device = DeviceOf(path);
  if (device.empty()) return path;
  DIR* dir = opendir(by_id_dir.c_str());
  if (dir == nullptr) return path;
  std::string found = path;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = by_id_dir + "/" + entry->d_name;
    if (DeviceOf(link) == device) {
      found = link;
      break;
    }
  }
  closedir(dir);
  return found;
}

void LinkWatch::Start(std::vector<std::string> names, const LineSettings& settings,
                      Clock::duration retry) {
  if (names.empty()) names.emplace_back();
  watching_ = true;
  waiting_ = false;
  names_ = std::move(names);
  settings_ = settings;
  retry_ = retry;
}

LinkWatch::Event LinkWatch::Check(SerialPort& port, Clock::time_point now) {
  if (!watching_) return Event::kNone;
  if (!waiting_) {
    if (!port.Lost()) return Event::kNone;
    // Let go at once: a USB device whose node is still held open comes back
    // under another name.
    port.CloseAndRelease();
    waiting_ = true;
    next_try_ = now + retry_;
    return Event::kLost;
  }
  if (now < next_try_) return Event::kNone;
  next_try_ = now + retry_;
  // The device may be back before it may be opened (its permissions are
  // set a moment later) or configured: each failure means "not yet".
  for (const std::string& name : names_) {
    if (!port.OpenAndConfigure(name, settings_)) continue;
    waiting_ = false;
    return Event::kBack;
  }
  return Event::kNone;
}

// Listing the serial ports present: a directory read of the device root and
// of its serial/by-id folder, cheap enough to repeat every second.
#include "serial/port_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// Whether `a` sorts before `b` with runs of digits compared as numbers.
bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
    const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Leading zeros aside, a longer run is a larger number.
      std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// The entries of `dir` whose name starts with `prefix` and that lead to
// something other than a folder (following links), as full paths in
// natural order.
std::vector<std::string> Present(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> found;
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.empty() || name[0] == '.' || name.substr(0, prefix.size()) != prefix) continue;
    std::string path = dir + "/" + std::string(name);
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    found.push_back(std::move(path));
  }
  closedir(d);
  std::sort(found.begin(), found.end(), NaturalLess);
  return found;
}

}  // namespace

std::vector<std::string> SerialPortsPresent(const std::string& dev_root) {
  std::vector<std::string> ports = Present(dev_root + "/serial/by-id", "");
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    std::vector<std::string> more = Present(dev_root, prefix);
    ports.insert(ports.end(), more.begin(), more.end());
  }
  return ports;
}

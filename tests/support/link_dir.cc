/*
 * Makes a uniquely named directory and, on destruction, unlinks its entries and then removes it.
 */
#include "tests/support/link_dir.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

LinkDir::LinkDir(const std::string& prefix, const std::string& link_name) : link_name_(link_name) {
  std::string templ = "/tmp/" + prefix + ".XXXXXX";
  // mkdtemp() fills in the X's in place, so templ now holds the real name; on failure path_ stays
  // empty and the destructor does nothing.
  if (mkdtemp(templ.data()) != nullptr) path_ = templ;
}

LinkDir::~LinkDir() {
  if (path_.empty()) return;
  std::vector<std::string> names;
  if (DIR* d = opendir(path_.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // Unlinking waits until the listing is complete, so the directory does not change under
  // readdir(). A symlink goes, its target stays.
  for (const std::string& name : names) unlink((path_ + "/" + name).c_str());
  rmdir(path_.c_str());
}

// A fresh directory for a simulator's pty link, removed at the end with
// whatever is left in it.
#pragma once

#include <string>

class LinkDir {
 public:
  // Made under /tmp as `<prefix>.XXXXXX`; the link is `<path>/<link_name>`.
  LinkDir(const std::string& prefix, const std::string& link_name);
  ~LinkDir();
  LinkDir(const LinkDir&) = delete;
  LinkDir& operator=(const LinkDir&) = delete;

  const std::string& path() const { return path_; }
  std::string link() const { return path_ + "/" + link_name_; }

 private:
  std::string path_;
  std::string link_name_;
};

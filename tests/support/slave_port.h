// The slave side of a pty opened by its path (or a link to it), as the
// program opens its port: a second reader, or a simulator's pty opened
// through the path it printed. Closed with the object.
#pragma once

#include <string>

class SlavePort {
 public:
  explicit SlavePort(const std::string& path);
  ~SlavePort();
  SlavePort(const SlavePort&) = delete;
  SlavePort& operator=(const SlavePort&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

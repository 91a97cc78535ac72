// Another program holding a serial port: a child process under a name of
// its own that keeps the port open until it is released, for tests of what
// is said about a port in use.
#pragma once

#include <sys/types.h>

#include <string>

class PortHolder {
 public:
  // Forks a child called `name` (as /proc shows it) that opens `path` and
  // holds it. The child first closes every descriptor it inherited, so its
  // own open is its only use of the port. Waits until it has tried.
  explicit PortHolder(const std::string& path, const char* name = "giroscopio");
  // Release().
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  // Whether the child has the port open.
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }

  // Kills the child and waits for it: the port is free again.
  void Release();

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

/*
 * Opens the port without making it the controlling terminal, and closes it on destruction.
 */
#include "tests/support/slave_port.h"

#include <fcntl.h>
#include <unistd.h>

SlavePort::SlavePort(const std::string& path)
    : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

SlavePort::~SlavePort() {
  if (fd_ >= 0) close(fd_);
}

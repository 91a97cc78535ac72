// Makes close() fail for one chosen descriptor, as a device driver may: the
// descriptor is released all the same (Linux always releases it) but the
// call returns -1 with EIO. It wraps `close` at link time, so it reaches the
// code linked into the test binary, not the shared libraries.
#pragma once

// The next close(fd) fails; -1 cancels a pending failure.
void FailNextCloseOf(int fd);

// Who else holds the port: a child process opens the pty by another name
// (a symlink, as nano_sim's --link or /dev/serial/by-id are) and is named;
// the test's own descriptors are not counted, nor a port nobody holds.

#include "calibration/port_users.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/link_dir.h"
#include "tests/support/pty_pair.h"

namespace {

TEST(PortUsers, NamesTheOtherProgramHoldingThePort) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LinkDir dir("port_users", "port");
  ASSERT_EQ(symlink(pty.slave_path().c_str(), dir.link().c_str()), 0);
  // The test holds the slave itself: that is not another program.
  EXPECT_TRUE(PortUsers(dir.link(), getpid()).empty());

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the child's own descriptor on the port counts: close the ones
    // inherited from the test.
    close(pty.slave());
    prctl(PR_SET_NAME, "giroscopio");
    const int fd = open(dir.link().c_str(), O_RDWR | O_NOCTTY);
    const char c = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'y');
  // By the pty's own path, with the test's descriptors counted as another's.
  const std::vector<PortUser> users = PortUsers(pty.slave_path(), getpid());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].pid, child);
  EXPECT_EQ(users[0].name, "giroscopio");
  // Gone with it; and a path that is no device has no users.
  EXPECT_TRUE(PortUsers(pty.slave_path(), getpid()).empty());
  EXPECT_TRUE(PortUsers(dir.path(), getpid()).empty());
}

}  // namespace

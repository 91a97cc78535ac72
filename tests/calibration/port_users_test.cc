// Who else holds the port: a child process opens the pty by another name
// (a symlink, as nano_sim's --link or /dev/serial/by-id are) and is named;
// the test's own descriptors are not counted, nor a port nobody holds.

#include "calibration/port_users.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/link_dir.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_pair.h"

namespace {

TEST(PortUsers, NamesTheOtherProgramHoldingThePort) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LinkDir dir("port_users", "port");
  ASSERT_EQ(symlink(pty.slave_path().c_str(), dir.link().c_str()), 0);
  // The test holds the slave itself: that is not another program.
  EXPECT_TRUE(PortUsers(dir.link(), getpid()).empty());

  // Another program, with the port open by the link.
  PortHolder holder(dir.link());
  ASSERT_TRUE(holder.holding());
  // By the pty's own path, with the test's descriptors counted as another's.
  const std::vector<PortUser> users = PortUsers(pty.slave_path(), getpid());
  const pid_t holder_pid = holder.pid();
  holder.Release();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].pid, holder_pid);
  EXPECT_EQ(users[0].name, "giroscopio");
  // Gone with it; and a path that is no device has no users.
  EXPECT_TRUE(PortUsers(pty.slave_path(), getpid()).empty());
  EXPECT_TRUE(PortUsers(dir.path(), getpid()).empty());
}

}  // namespace

// Who else holds the port: a child process opens the pty by another name
// (a symlink, as nano_sim's --link or /dev/serial/by-id are) and is named;
// this process's own descriptors are never counted, nor the far end of a
// pseudo-terminal (a simulated board), nor a port nobody holds.

#include "serial/port_users.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/link_dir.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_pair.h"

namespace {

// A child called "board_sim" that holds the descriptors `keep` (a pty's
// master, and its slave when a simulator keeps that open too) and nothing
// else, until it goes.
class FarEnd {
 public:
  FarEnd(int master, int slave) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
        if (fd != master && fd != slave && fd != ready[1]) close(fd);
      }
      prctl(PR_SET_NAME, "board_sim");
      if (write(ready[1], "y", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    started_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~FarEnd() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

TEST(PortUsers, NamesTheOtherProgramHoldingThePort) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LinkDir dir("port_users", "port");
  ASSERT_EQ(symlink(pty.slave_path().c_str(), dir.link().c_str()), 0);
  EXPECT_TRUE(OtherPortUsers(dir.link()).empty());

  // Another program, with the port open by the link.
  PortHolder holder(dir.link());
  ASSERT_TRUE(holder.holding());
  // By the pty's own path, and by this process's own descriptor of it.
  const std::vector<PortUser> users = OtherPortUsers(pty.slave_path());
  const std::vector<PortUser> by_descriptor = OtherPortUsers(pty.slave());
  const pid_t holder_pid = holder.pid();
  holder.Release();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].pid, holder_pid);
  EXPECT_EQ(users[0].name, "giroscopio");
  EXPECT_EQ(PortUsersText(users), "giroscopio (PID " + std::to_string(holder_pid) + ")");
  ASSERT_EQ(by_descriptor.size(), 1u);
  EXPECT_EQ(by_descriptor[0].pid, holder_pid);
  // Gone with it; and a path that is no device has no users.
  EXPECT_TRUE(OtherPortUsers(pty.slave_path()).empty());
  EXPECT_TRUE(OtherPortUsers(dir.path()).empty());
  EXPECT_TRUE(OtherPortUsers(-1).empty());
}

// This process holds only the slave, as a program connected to a simulated
// board does; the simulator (another process) holds the master, and keeps
// the slave open as well. Neither this process nor the simulator is
// another reader of the port.
TEST(PortUsers, NeitherThisProcessNorTheFarEndCounts) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  FarEnd simulator(pty.master(), pty.slave());
  ASSERT_TRUE(simulator.started());
  pty.CloseMaster();
  EXPECT_TRUE(OtherPortUsers(pty.slave_path()).empty());
  EXPECT_TRUE(OtherPortUsers(pty.slave()).empty());

  PortHolder reader(pty.slave_path(), "minicom");
  ASSERT_TRUE(reader.holding());
  const std::vector<PortUser> users = OtherPortUsers(pty.slave());
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "minicom");
  EXPECT_EQ(users[0].pid, reader.pid());
}

TEST(PortUsers, SeveralAreListedInTheOrderFound) {
  EXPECT_EQ(PortUsersText({}), "");
  EXPECT_EQ(PortUsersText({{12, "minicom"}, {345, "cat"}}), "minicom (PID 12), cat (PID 345)");
}

}  // namespace

// The tool's real board and user, on a pseudo-terminal the test holds as
// the tool would and a pipe for the user's keys: a board that sends
// nothing is told as one, not as a port held by the tool itself; the
// user's Enters are taken one at a time, typed ahead or not; the end of
// input is told apart; Ctrl-C is held off and given back.

#include "calibration/port_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "calibration/flow.h"
#include "calibration/report.h"
#include "tests/support/pty_pair.h"

namespace {

class Events : public ReportSink {
 public:
  void Write(Stream stream, const std::string& text) override {
    if (stream == kEvent) events.push_back(text);
    if (stream == kFail) fail += text;
  }
  std::vector<std::string> events;
  std::string fail;
};

// The tool with the port open waits the board's time for its first line;
// nothing comes. Only this process holds the port, and that is the tool
// itself, not another program.
TEST(PortBoard, ABoardThatSendsNothingIsNotThePortHeldByTheToolItself) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.CloseSlave();
  PortBoard board(pty.slave_path(), STDIN_FILENO);
  Events told;
  Report report(&told);
  ToolOptions options;
  options.port = pty.slave_path();
  ToolTimes times;
  times.board = 50;
  EXPECT_EQ(RunTool(options, &board, &report, times), 1);
  ASSERT_FALSE(told.events.empty());
  EXPECT_EQ(told.events.back(), "abandono motivo=muda") << told.fail;
  EXPECT_NE(told.fail.find("La placa no envía nada."), std::string::npos) << told.fail;
}

// The port open on a pty nobody else holds, the user's keys on a pipe.
class OpenPortBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    pty_.CloseSlave();
    ASSERT_EQ(pipe2(keys_, O_CLOEXEC), 0);
    board_.reset(new PortBoard(pty_.slave_path(), keys_[0]));
    int error = 0;
    std::string why;
    ASSERT_TRUE(board_->Open(&error, &why)) << why;
  }
  void TearDown() override {
    board_.reset();
    for (int fd : keys_)
      if (fd >= 0) close(fd);
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(keys_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void EndInput() {
    close(keys_[1]);
    keys_[1] = -1;
  }

  PtyPair pty_;
  int keys_[2] = {-1, -1};
  std::unique_ptr<PortBoard> board_;
};

// Two Enters typed ahead, one of them after some words; then one more
// without its newline before the input ends.
TEST_F(OpenPortBoard, TakesTheUsersEntersOneAtATimeAndTellsTheEndOfInput) {
  Type("\nsí\nx");
  EndInput();
  EXPECT_EQ(board_->WaitForEnter(), ToolBoard::kEnter);
  EXPECT_EQ(board_->WaitForEnter(), ToolBoard::kEnter);
  EXPECT_EQ(board_->WaitForEnter(), ToolBoard::kEnter);
  EXPECT_EQ(board_->WaitForEnter(), ToolBoard::kEndOfInput);
}

TEST_F(OpenPortBoard, AnUnpluggedBoardEndsTheWaitForTheUser) {
  pty_.CloseMaster();
  EXPECT_EQ(board_->WaitForEnter(), ToolBoard::kBoardLost);
  EXPECT_TRUE(board_->Lost());
}

volatile sig_atomic_t g_interrupts = 0;
void CountInterrupt(int) { ++g_interrupts; }

TEST(PortBoard, HoldsCtrlCOffAndGivesItBack) {
  g_interrupts = 0;
  struct sigaction count = {}, before = {};
  count.sa_handler = CountInterrupt;
  ASSERT_EQ(sigaction(SIGINT, &count, &before), 0);
  PortBoard board("/dev/null", STDIN_FILENO);
  board.HoldInterrupt(true);
  raise(SIGINT);
  EXPECT_EQ(g_interrupts, 0);
  board.HoldInterrupt(false);
  raise(SIGINT);
  EXPECT_EQ(g_interrupts, 1);
  sigaction(SIGINT, &before, nullptr);
}

}  // namespace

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

TEST(PortBoard, TakesTheUsersEntersOneAtATimeAndTellsTheEndOfInput) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.CloseSlave();
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  PortBoard board(pty.slave_path(), keys[0]);
  int error = 0;
  std::string why;
  ASSERT_TRUE(board.Open(&error, &why)) << why;
  // Two Enters typed ahead, one of them after some words; then one more
  // without its newline before the input ends.
  const std::string typed = "\nsí\nx";
  ASSERT_EQ(write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(keys[1]);
  EXPECT_EQ(board.WaitForEnter(), ToolBoard::kEnter);
  EXPECT_EQ(board.WaitForEnter(), ToolBoard::kEnter);
  EXPECT_EQ(board.WaitForEnter(), ToolBoard::kEnter);
  EXPECT_EQ(board.WaitForEnter(), ToolBoard::kEndOfInput);
  close(keys[0]);
}

TEST(PortBoard, AnUnpluggedBoardEndsTheWaitForTheUser) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.CloseSlave();
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  PortBoard board(pty.slave_path(), keys[0]);
  int error = 0;
  std::string why;
  ASSERT_TRUE(board.Open(&error, &why)) << why;
  pty.CloseMaster();
  EXPECT_EQ(board.WaitForEnter(), ToolBoard::kBoardLost);
  EXPECT_TRUE(board.Lost());
  close(keys[0]);
  close(keys[1]);
}

volatile sig_atomic_t g_interrupts = 0;
void CountInterrupt(int) { ++g_interrupts; }

TEST(PortBoard, HoldsCtrlCOffAndGivesItBack) {
  struct sigaction count{}, before{};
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

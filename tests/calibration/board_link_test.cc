// The tool's talk with the board, the board played by the test on a pty's
// master side: the first line after opening (a reset) may be partial, angle
// lines come between the answers, and only a well-framed answer counts.

#include "calibration/board_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/pty_pair.h"

namespace {

// Generous waits: a bound against hanging, not a measure of speed.
constexpr int kWaitMs = 10000;

// The board's side: reads what the tool sends until a framed command
// arrives, and returns its words ("" if none came).
std::string ReadCommand(int master) {
  FrameReader reader;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return "";
    char buf[256];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return "";
    for (ssize_t i = 0; i < n; ++i)
      if (reader.Feed(static_cast<uint8_t>(buf[i]))) return reader.words();
  }
}

class BoardLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_TRUE(port_.Open(pty_.slave_path()));
    ASSERT_TRUE(port_.Configure(LineSettings()));
  }
  PtyPair pty_;
  SerialPort port_;
};

TEST_F(BoardLinkTest, WaitsForAWholeLineAfterTheReset) {
  BoardLink board(&port_);
  // The tail of a line sent before the port opened is not the board yet.
  ASSERT_TRUE(pty_.Write("3.25\r\n"));
  std::atomic<bool> sent{false};
  std::thread late([&] {
    usleep(200000);
    sent = true;
    pty_.Write("1.00\t2.00\r\n");
  });
  EXPECT_TRUE(board.WaitForBoard(kWaitMs));
  EXPECT_TRUE(sent) << "took the tail of a line for the board";
  late.join();
  // Nothing at all: no board.
  EXPECT_FALSE(board.WaitForBoard(100));
}

TEST_F(BoardLinkTest, TakesTheFramedAnswerAmongAngleLines) {
  BoardLink board(&port_);
  std::string command;
  std::thread fake([&] {
    command = ReadCommand(pty_.master());
    // Angle lines, a damaged answer, another command's answer, then ours.
    std::string damaged = FrameCommand("LEIDO NINGUNA");
    damaged[9] = 'X';
    // The answer word alone in a longer word is not it.
    pty_.Write("1.00\t2.00\r\n" + damaged + "1.00\t2.00\r\n" + FrameCommand("BORRADO NINGUNA") +
               FrameCommand("LEIDOS 0022") + FrameCommand("LEIDO 0011") + "1.00\t2.00\r\n");
  });
  std::string rest;
  EXPECT_TRUE(board.Ask(kReadCommand, kReadAnswer, kWaitMs, &rest));
  fake.join();
  EXPECT_EQ(command, "LEER");
  EXPECT_EQ(rest, "0011");

  // No answer: false once the time is up.
  std::thread silent([&] { command = ReadCommand(pty_.master()); });
  EXPECT_FALSE(board.Ask(kMeasureCommand, kMeasureAnswer, 200, &rest));
  silent.join();
  EXPECT_EQ(command, "MEDIR");
}

// The board unplugged while the tool waits for an answer: the wait ends at
// once, lost, rather than at its time-out (an hour here, longer than the
// test may take).
TEST_F(BoardLinkTest, AnUnpluggedBoardEndsTheWaitAtOnce) {
  BoardLink board(&port_);
  std::thread unplug([&] {
    EXPECT_EQ(ReadCommand(pty_.master()), "LEER");
    pty_.CloseMaster();
  });
  std::string rest;
  EXPECT_FALSE(board.Ask(kReadCommand, kReadAnswer, 3600 * 1000, &rest));
  unplug.join();
  EXPECT_TRUE(board.Lost());
  EXPECT_NE(board.Error(), 0);
  EXPECT_FALSE(board.WaitForBoard(3600 * 1000));
}

}  // namespace

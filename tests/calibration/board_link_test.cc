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
  EXPECT_EQ(board.Ask(kReadCommand, kReadAnswer, kWaitMs, &rest), BoardLink::kAnswered);
  fake.join();
  EXPECT_EQ(command, "LEER");
  EXPECT_EQ(rest, "0011");

  // No answer: silent once the time is up.
  std::thread silent([&] { command = ReadCommand(pty_.master()); });
  EXPECT_EQ(board.Ask(kMeasureCommand, kMeasureAnswer, 200, &rest), BoardLink::kSilent);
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
  EXPECT_EQ(board.Ask(kReadCommand, kReadAnswer, 3600 * 1000, &rest), BoardLink::kLost);
  unplug.join();
  EXPECT_TRUE(board.Lost());
  EXPECT_NE(board.Error(), 0);
  EXPECT_FALSE(board.WaitForBoard(3600 * 1000));
}

// The board's ERROR to the command just sent ends the wait, refused (an
// ERROR missed would end it silent, at the time-out). Only a well-framed bare ERROR that came after
// the command counts: not a damaged one, not a longer word, not one that was waiting before the
// command went out, and not one after a command that went unanswered (it may be that command's).
TEST_F(BoardLinkTest, TheBoardsErrorRefusesTheCommandJustSent) {
  std::string damaged = FrameCommand("ERROR");
  damaged[9] = 'X';
  const std::string answer = FrameCommand("GUARDADO 0011");
  const std::string error = FrameCommand("ERROR");
  struct Case {
    const char* name;
    std::string before;  // waiting before the command is sent
    std::string after;   // the board's answer to it
    bool unanswered_first;
    BoardLink::Reply reply;
  } cases[] = {
      {"refused", "", "1.00\t2.00\r\n" + error + "1.00\t2.00\r\n", false, BoardLink::kRefused},
      {"damaged", "", damaged + FrameCommand("ERRORES") + answer, false, BoardLink::kAnswered},
      {"stale", error + "1.00\t2.00\r\n", answer, false, BoardLink::kAnswered},
      {"after a silence", "", error + answer, true, BoardLink::kAnswered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardLink board(&port_);
    std::string rest;
    if (c.unanswered_first) {
      std::thread silent([&] { ReadCommand(pty_.master()); });
      EXPECT_EQ(board.Ask(kMeasureCommand, kMeasureAnswer, 100, &rest), BoardLink::kSilent);
      silent.join();
    }
    if (!c.before.empty()) {
      ASSERT_TRUE(pty_.Write(c.before));
      pollfd p{port_.fd(), POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    }
    std::string command;
    std::thread fake([&] {
      command = ReadCommand(pty_.master());
      pty_.Write(c.after);
    });
    EXPECT_EQ(board.Ask("GUARDAR 0011", kStoreAnswer, kWaitMs, &rest), c.reply);
    fake.join();
    EXPECT_EQ(command, "GUARDAR 0011");
    if (c.reply == BoardLink::kAnswered) {
      EXPECT_EQ(rest, "0011");
    }
  }
}

}  // namespace

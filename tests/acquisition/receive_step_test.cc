// The receive step against a real pseudo-terminal standing in for the board:
// what arrives on the line ends up in the latest line, however the board's
// writes are cut, and an idle or unplugged board leaves it alone.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "acquisition/line_receiver.h"
#include "serial/serial_port.h"
#include "tests/support/pty_pair.h"

namespace {

class ReceiveStepTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_TRUE(port_.Open(pty_.slave_path()));
    ASSERT_TRUE(port_.Configure(LineSettings{}));
    receiver_.Reset();
  }

  // Runs receive steps, as the reader thread does, until `done` holds. The
  // cap is generous: it only stops a broken test from spinning forever.
  template <typename Done>
  bool StepUntil(Done done) {
    for (int i = 0; i < 5000; ++i) {
      receiver_.Step(port_, &linea_, "[005]");
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  bool StepUntilLineaChanges() {
    const std::string before = linea_;
    return StepUntil([&] { return linea_ != before; });
  }

  PtyPair pty_;
  SerialPort port_;
  LineReceiver receiver_;
  std::string linea_;
};

TEST_F(ReceiveStepTest, ALineArrivesAfterTheFirstFragmentIsDropped) {
  // The tail of a line the board was sending when the port opened, then a
  // whole one.
  ASSERT_TRUE(pty_.Write("0\t-1.50\r\n12.50\t-3.25\r\n"));
  ASSERT_TRUE(StepUntilLineaChanges());
  EXPECT_EQ(linea_, "12.50|-3.25|");
}

TEST_F(ReceiveStepTest, ALineWrittenInTwoPiecesGivesOneReadingWhereverItIsCut) {
  ASSERT_TRUE(pty_.Write("\r\n"));
  ASSERT_TRUE(StepUntil([&] { return port_.WaitingCount() == 0; }));
  const std::string line = "-15.00\t30.00\r\n";
  for (std::size_t cut = 0; cut < line.size(); ++cut) {
    linea_ = "previous|";
    ASSERT_TRUE(pty_.Write(line.substr(0, cut)));
    // Every byte of the first piece is taken in before the rest is sent.
    ASSERT_TRUE(StepUntil([&] { return receiver_.pending_bytes() == cut; })) << "cut at " << cut;
    EXPECT_EQ(linea_, "previous|") << "a partial line was shown, cut at " << cut;
    ASSERT_TRUE(pty_.Write(line.substr(cut)));
    ASSERT_TRUE(StepUntilLineaChanges()) << "cut at " << cut;
    EXPECT_EQ(linea_, "-15.00|30.00|") << "cut at " << cut;
  }
}

TEST_F(ReceiveStepTest, NothingWaitingKeepsLinea) {
  ASSERT_TRUE(pty_.Write("\n7\t8\r\n"));
  ASSERT_TRUE(StepUntilLineaChanges());
  ASSERT_EQ(linea_, "7|8|");
  for (int i = 0; i < 50; ++i) receiver_.Step(port_, &linea_, "[005]");
  EXPECT_EQ(linea_, "7|8|");
}

TEST_F(ReceiveStepTest, AnUnpluggedBoardLeavesLineaAndDoesNotHang) {
  ASSERT_TRUE(pty_.Write("\n7\t8\r\n5\t"));
  ASSERT_TRUE(StepUntilLineaChanges());
  ASSERT_EQ(linea_, "7|8|");
  pty_.CloseMaster();
  // Were a step to wait for data here, the test would hit its time-out.
  for (int i = 0; i < 200; ++i) receiver_.Step(port_, &linea_, "[005]");
  EXPECT_EQ(linea_, "7|8|");
}

TEST_F(ReceiveStepTest, ALongStretchWithoutLineEndsStaysBoundedAndTheNextLineIsRead) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string garbage;
  while (garbage.size() < 10 * 1024) {
    const char c = static_cast<char>(byte(random));
    if (c != '\n') garbage += c;
  }
  ASSERT_TRUE(pty_.Write("\n1\t1\r\n"));
  ASSERT_TRUE(StepUntilLineaChanges());
  ASSERT_TRUE(pty_.Write(garbage + "\r\n12.5\t-3\r\n"));
  bool bounded = true;
  ASSERT_TRUE(StepUntil([&] {
    bounded = bounded && receiver_.pending_bytes() <= kMaxPendingBytes;
    return linea_ != "1|1|";
  }));
  EXPECT_TRUE(bounded);
  EXPECT_EQ(linea_, "12.5|-3|");
}

}  // namespace

// The watch over lines that stop while another program has the port, on a
// clock of the test's own and with the port's holders played by the test.
#include "serial/shared_port.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using Clock = SharedPortWatch::Clock;

class SharedPortWatchTest : public ::testing::Test {
 protected:
  // One check at `ms` after the start, with `lines` lines so far.
  std::vector<PortUser> At(int ms, unsigned long lines) {
    return watch_.Check(lines, t0_ + milliseconds(ms), [this] {
      ++looks_;
      return holders_;
    });
  }

  SharedPortWatch watch_;
  const Clock::time_point t0_{};
  std::vector<PortUser> holders_;
  int looks_ = 0;
};

TEST_F(SharedPortWatchTest, LooksOnlyOnceTheLinesHaveStoppedAndNamesANewHolderOnce) {
  watch_.Start({}, t0_);
  holders_ = {{77, "minicom"}};
  // Lines come: nobody is looked for, however long it goes on.
  for (int ms = 0; ms <= 10000; ms += 100) ASSERT_TRUE(At(ms, ms / 20).empty());
  EXPECT_EQ(looks_, 0);
  // They stop at 10 s: the holder is named 2 s later, not before.
  EXPECT_TRUE(At(11999, 500).empty());
  const std::vector<PortUser> named = At(12000, 500);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].name, "minicom");
  EXPECT_EQ(looks_, 1);
  // Looked for again every 5 s while they stay away, but not named again.
  EXPECT_TRUE(At(16999, 500).empty());
  EXPECT_EQ(looks_, 1);
  EXPECT_TRUE(At(17000, 500).empty());
  EXPECT_EQ(looks_, 2);
  // A second program joins: both are named.
  holders_.push_back({78, "cat"});
  EXPECT_EQ(At(22000, 500).size(), 2u);
  // Lines come back, and stop again with the same two: nothing new to say.
  EXPECT_TRUE(At(23000, 501).empty());
  EXPECT_TRUE(At(25000, 501).empty());
  EXPECT_EQ(looks_, 4);
}

TEST_F(SharedPortWatchTest, HoldersNamedAtConectarAreNotNamedAgainUntilTheyWentAway) {
  holders_ = {{77, "giroscopio"}};
  watch_.Start(holders_, t0_);
  EXPECT_TRUE(At(2000, 0).empty()) << "named at Conectar already";
  EXPECT_EQ(looks_, 1);
  // It closes the port: nothing to say; it opens it again: it is news.
  holders_.clear();
  EXPECT_TRUE(At(7000, 0).empty());
  holders_ = {{79, "giroscopio"}};
  EXPECT_EQ(At(12000, 0).size(), 1u);
}

TEST_F(SharedPortWatchTest, ABoardFoundAgainIsGivenTimeBeforeLooking) {
  watch_.Start({}, t0_);
  holders_ = {{77, "minicom"}};
  watch_.Restart(t0_ + milliseconds(5000));
  EXPECT_TRUE(At(6999, 0).empty());
  EXPECT_EQ(looks_, 0);
  EXPECT_EQ(At(7000, 0).size(), 1u);
}

}  // namespace

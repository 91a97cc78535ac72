// The log's bound: when its oldest lines go, and how many.
#include "toolkit/log_bound.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(LogBound, DropsTheOldestLinesInOneCutDownToTheKeptOnes) {
  const LogBound bound{100, 20};
  const struct {
    int lines, dropped;
  } cases[] = {
      {0, 0},     {1, 0},    {100, 0},  // up to the kept lines
      {101, 0},   {120, 0},             // and the block beyond them
      {121, 21},  {122, 22},            // one past: a cut down to the kept 100
      {500, 400},                       // lines given all at once
  };
  for (const auto& c : cases) EXPECT_EQ(bound.LinesToDrop(c.lines), c.dropped) << c.lines;
}

// Two lines at a time, as the display update writes them: the log never
// keeps fewer than the kept lines once it has had them, never holds more
// than the kept lines and a block (and the update that passes them, until
// its cut), and cuts once every block.
TEST(LogBound, TwoLinesASecondCutOncePerBlock) {
  const LogBound bound{1000, 100};
  int lines = 0, cuts = 0, most = 0;
  for (int second = 0; second < 10000; ++second) {
    lines += 2;
    most = std::max(most, lines);
    if (const int drop = bound.LinesToDrop(lines)) {
      lines -= drop;
      ++cuts;
      EXPECT_EQ(lines, 1000);
    }
    if (second >= 499) {
      EXPECT_GE(lines, 1000);
    }
  }
  EXPECT_LE(most, 1000 + 100 + 2);  // the update that passes the block, before its cut
  // The first cut at 1102 lines, then one every 51 updates.
  EXPECT_EQ(cuts, 1 + (10000 - 551) / 51);
}

TEST(LogBound, NoBoundKeepsEveryLine) {
  EXPECT_EQ(LogBound{}.LinesToDrop(1000000), 0);
  EXPECT_EQ((LogBound{0, 10}).LinesToDrop(1000000), 0);
  EXPECT_EQ((LogBound{10, 0}).LinesToDrop(11), 1);
}

}  // namespace

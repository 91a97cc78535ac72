// The simulated board's pure part: the exact bytes of a line and the shape of
// the motion it follows.

#include "simulator/board_sim_motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using board_sim::BoardMotion;
using board_sim::FormatBoardLine;

TEST(FormatBoardLine, WritesTwoDecimalsTabAndLineEnd) {
  struct Case {
    double pitch, roll;
    bool lf_only;
    const char* expected;
  } cases[] = {
      {12.5, -3.25, false, "12.50\t-3.25\r\n"},
      {0, 0, true, "0.00\t0.00\n"},
      {45, -60, false, "45.00\t-60.00\r\n"},
      // Half away from zero, and a tiny negative keeps its sign, as the
      // firmware's float printing does.
      {0.125, -0.125, false, "0.13\t-0.13\r\n"},
      {-0.004, 0.004, false, "-0.00\t0.00\r\n"},
      {179.999, -9.996, false, "180.00\t-10.00\r\n"},
      {7.01, -0.1, false, "7.01\t-0.10\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatBoardLine(c.pitch, c.roll, c.lf_only), c.expected) << c.pitch << ", " << c.roll;
  }
}

TEST(BoardMotion, SameSeedRepeatsAndOtherSeedDiffers) {
  BoardMotion a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 500; ++i) {
    double pa, ra, pb, rb, pc, rc;
    a.At(i / 50.0, &pa, &ra);
    b.At(i / 50.0, &pb, &rb);
    c.At(i / 50.0, &pc, &rc);
    ASSERT_EQ(pa, pb) << i;
    ASSERT_EQ(ra, rb) << i;
    differs = differs || pa != pc || ra != rc;
  }
  EXPECT_TRUE(differs);
}

// A minute at 50 lines a second: tilts stay within the limits, use most of
// them, and move like a hand does, a degree or so between lines, not jumps.
TEST(BoardMotion, SlowTiltsWithinLimits) {
  for (unsigned seed : {1u, 2u, 3u, 4000000000u}) {
    BoardMotion m(seed);
    double max_pitch = 0, max_roll = 0, max_step = 0;
    double last_pitch = 0, last_roll = 0;
    for (int i = 0; i < 3000; ++i) {
      double pitch, roll;
      m.At(i / 50.0, &pitch, &roll);
      ASSERT_LE(std::fabs(pitch), BoardMotion::kMaxPitch);
      ASSERT_LE(std::fabs(roll), BoardMotion::kMaxRoll);
      max_pitch = std::max(max_pitch, std::fabs(pitch));
      max_roll = std::max(max_roll, std::fabs(roll));
      if (i > 0) {
        max_step = std::max(max_step, std::fabs(pitch - last_pitch));
        max_step = std::max(max_step, std::fabs(roll - last_roll));
      }
      last_pitch = pitch;
      last_roll = roll;
    }
    EXPECT_GT(max_pitch, 25) << seed;
    EXPECT_GT(max_roll, 35) << seed;
    EXPECT_LT(max_step, 2.5) << seed;
    EXPECT_GT(max_step, 0.2) << seed;
  }
}

}  // namespace

// Stillness from the board's one-second measurements: a turn refuses the
// pose at once, a quiet bench is done in a second, a shaking one is
// averaged longer, and one that shakes too much for too long is refused
// with what it measured.

#include "calibration/stillness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

Second Still(double spread, double range = 0.3) {
  Second s{{0.04, -0.04, 1.05}, {15, -20, 10}, spread, range};
  return s;
}

TEST(Stillness, ReadsTheBoardsAnswer) {
  Second s;
  ASSERT_TRUE(ParseSecond("0.0400 -0.0400 1.0500 15.0123 -20.0000 10.0000 0.0012 0.3000", &s));
  EXPECT_DOUBLE_EQ(s.accel[2], 1.05);
  EXPECT_DOUBLE_EQ(s.gyro[0], 15.0123);
  EXPECT_DOUBLE_EQ(s.spread, 0.0012);
  EXPECT_DOUBLE_EQ(s.gyro_range, 0.3);
  const char* bad[] = {"", "0.04 -0.04 1.05 QUIETA", "1 2 3 4 5 6 7", "1 2 3 4 5 6 7 8 9",
                       "1 2 3 4 5 6 7 x"};
  for (const char* b : bad) EXPECT_FALSE(ParseSecond(b, &s)) << b;
}

TEST(Stillness, QuietIsOneSecondShakingIsLongerTurningIsRefused) {
  // A quiet bench: the noise of a typical module, done in a second.
  PoseMeasure quiet;
  EXPECT_EQ(quiet.Add(Still(0.0015)), PoseMeasure::kDone);
  double accel[3], gyro[3];
  quiet.Mean(accel, gyro);
  EXPECT_DOUBLE_EQ(accel[2], 1.05);
  EXPECT_DOUBLE_EQ(gyro[1], -20);

  // A shaking bench (a fan): averaged until the mean is good, however long
  // that takes within the bound.
  PoseMeasure shaking;
  int seconds = 0;
  PoseMeasure::Verdict v;
  while ((v = shaking.Add(Still(0.03))) == PoseMeasure::kMore) ++seconds;
  EXPECT_EQ(v, PoseMeasure::kDone);
  EXPECT_GT(seconds, 2);
  EXPECT_LE(shaking.seconds(), kMaxSeconds);
  EXPECT_LE(shaking.Error(), kWorstError);

  // Shaking too much: refused after the longest wait, with what it measured.
  PoseMeasure rough;
  for (int i = 1; i < kMaxSeconds; ++i) ASSERT_EQ(rough.Add(Still(0.2)), PoseMeasure::kMore);
  EXPECT_EQ(rough.Add(Still(0.2)), PoseMeasure::kShaking);
  EXPECT_NEAR(rough.last_spread(), 0.2, 1e-9);
  EXPECT_EQ(rough.seconds(), 0);

  // A turn in the middle of a long measurement starts it over.
  PoseMeasure turned;
  EXPECT_EQ(turned.Add(Still(0.03)), PoseMeasure::kMore);
  EXPECT_EQ(turned.Add(Still(0.03, 5)), PoseMeasure::kTurned);
  EXPECT_DOUBLE_EQ(turned.last_range(), 5);
  EXPECT_EQ(turned.seconds(), 0);
}

// The chip's offset is the same in every pose: a pose whose gyro mean
// lies off the others' is one in which the board turned, however steadily.
TEST(Stillness, APoseTurningSteadilyStandsOutFromTheOthers) {
  // Ten poses with the typical module's offsets, each a little off (the
  // pull of gravity on the gyro, the warming chip).
  double gyro[10][3];
  for (int p = 0; p < 10; ++p) {
    const double d = 0.05 * (p % 5) - 0.1;
    gyro[p][0] = 15 + d;
    gyro[p][1] = -20 - d;
    gyro[p][2] = 10 + 2 * d;
  }
  double departure = -1;
  EXPECT_EQ(TurningPose(gyro, 10, &departure), -1);
  struct Case {
    const char* name;
    int pose;
    double turn[3];  // deg/s
    int found;
  } cases[] = {
      {"5 deg/s about Z", 3, {0, 0, 5}, 3},
      {"1.5 deg/s across", 7, {1, -1, 0.5}, 7},
      {"0.5 deg/s: within the chip's drift", 2, {0, 0.5, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double turned[10][3];
    std::copy(&gyro[0][0], &gyro[0][0] + 30, &turned[0][0]);
    for (int i = 0; i < 3; ++i) turned[c.pose][i] += c.turn[i];
    EXPECT_EQ(TurningPose(turned, 10, &departure), c.found);
    if (c.found >= 0) {
      EXPECT_NEAR(departure, std::hypot(c.turn[0], c.turn[1], c.turn[2]), 0.3);
    }
  }
  // Two poses turning differently: the worse first.
  gyro[1][2] += 3;
  gyro[8][0] -= 6;
  EXPECT_EQ(TurningPose(gyro, 10, &departure), 8);
  // A single pose has none to compare with.
  gyro[0][2] += 20;
  EXPECT_EQ(TurningPose(gyro, 1, &departure), -1);
}

}  // namespace

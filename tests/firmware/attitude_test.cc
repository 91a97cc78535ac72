// The firmware's attitude filter, built for the PC: angles from gravity,
// the gyro's offset learnt while still, and the gyro followed in motion.

#include "firmware/giroscopio/attitude.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kRad = M_PI / 180;
constexpr float kDt = 0.02f;  // 50 samples a second, as the firmware takes them

struct Offset {
  int gx = 0, gy = 0, gz = 0;
};

std::int16_t Clamp(double v) {
  return static_cast<std::int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, v))));
}

// What the sensor reads with the board at `pitch`/`roll` (X nose, Y left,
// Z up), those angles changing at the given rates, and a gyro whose zero
// reads `offset`.
RawSample Reading(double pitch, double roll, double pitch_rate = 0, double roll_rate = 0,
                  Offset offset = {}) {
  const double p = pitch * kRad, r = roll * kRad;
  RawSample s;
  s.ax = Clamp(16384 * std::sin(p));
  s.ay = Clamp(16384 * std::cos(p) * std::sin(r));
  s.az = Clamp(16384 * std::cos(p) * std::cos(r));
  s.gx = Clamp(131 * roll_rate + offset.gx);
  s.gy = Clamp(-131 * pitch_rate * std::cos(r) + offset.gy);
  s.gz = Clamp(131 * pitch_rate * std::sin(r) + offset.gz);
  return s;
}

double AngleError(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// Held still from power-up, with a gyro that reads about 2 deg/s at rest:
// right from the first sample and still right 3 s later. Left uncorrected,
// that offset would pull the angles about 1 degree off.
TEST(Attitude, HeldStillReadsTheAttitudeFromTheFirstSampleOn) {
  const Offset offset{300, -250, 200};
  struct Case {
    double pitch, roll;
  } cases[] = {{0, 0},    {12.5, -3.25}, {-30, -45},  {45, 120},
               {89.5, 0}, {-89.5, 0},    {10, 179.9}, {-10, -179.9}};
  for (const Case& c : cases) {
    Attitude a(kDt, 0.5f);
    double worst = 0;
    for (int i = 0; i < 150; ++i) {
      ASSERT_TRUE(a.Update(Reading(c.pitch, c.roll, 0, 0, offset)));
      worst = std::fmax(worst, std::fabs(a.pitch() - c.pitch));
      worst = std::fmax(worst, AngleError(a.roll(), c.roll));
    }
    EXPECT_TRUE(a.gyro_calibrated());
    EXPECT_LT(worst, 0.1) << c.pitch << " " << c.roll;
  }
}

TEST(Attitude, NothingUntilTheSensorReadsGravity) {
  Attitude a(kDt, 0.5f);
  RawSample zero{0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(a.Update(zero));
  EXPECT_FALSE(a.Update(zero));
  EXPECT_TRUE(a.Update(Reading(20, -10)));
  EXPECT_NEAR(a.pitch(), 20, 0.01);
  EXPECT_NEAR(a.roll(), -10, 0.01);
  // A zero reading later leaves the angles where they were.
  EXPECT_TRUE(a.Update(zero));
  EXPECT_NEAR(a.pitch(), 20, 0.01);
  a.Reset();
  EXPECT_FALSE(a.Update(zero));
}

// Once the offset is known, turns are followed through the gyro: gravity
// alone, smoothed over half a second, would trail a 30 deg/s turn by about
// 15 degrees. Covers pitch and roll, alone and together, and pitching while
// rolled (where the gyro's Y and Z share the pitch rate).
TEST(Attitude, FollowsTurnsThroughTheGyro) {
  const Offset offset{-150, 100, 250};
  struct Case {
    double pitch0, roll0, pitch_rate, roll_rate;
  } cases[] = {
      {0, 0, 30, 0},  {0, 0, -30, 0}, {0, 0, 0, 30},
      {0, 0, 0, -30}, {0, 40, 30, 0}, {10, -20, -25, 35},
  };
  for (const Case& c : cases) {
    Attitude a(kDt, 0.5f);
    for (int i = 0; i < 30; ++i) a.Update(Reading(c.pitch0, c.roll0, 0, 0, offset));
    ASSERT_TRUE(a.gyro_calibrated());
    double worst = 0;
    for (int i = 1; i <= 50; ++i) {
      // The rate read at the end of each step, as the sensor's sample is.
      const double t = i * kDt;
      const double pitch = c.pitch0 + c.pitch_rate * t, roll = c.roll0 + c.roll_rate * t;
      a.Update(Reading(pitch, roll, c.pitch_rate, c.roll_rate, offset));
      worst = std::fmax(worst, std::fabs(a.pitch() - pitch));
      worst = std::fmax(worst, AngleError(a.roll(), roll));
    }
    EXPECT_LT(worst, 0.5) << c.pitch_rate << " " << c.roll_rate << " from " << c.pitch0 << " "
                          << c.roll0;
  }
}

// The offset is learnt only while the board is still: not while it turns
// (even at a steady rate, which the gyro alone cannot tell from an offset),
// but as soon as it stops; and then exactly.
TEST(Attitude, LearnsTheGyroOffsetOnlyWhileStill) {
  const Offset offset{400, -300, 120};
  Attitude a(kDt, 0.5f);
  double pitch = 0;
  for (int i = 0; i < 100; ++i) {
    pitch += 10 * kDt;
    a.Update(Reading(pitch, 0, 10, 0, offset));
    ASSERT_FALSE(a.gyro_calibrated()) << i;
  }
  for (int i = 0; i < 24; ++i) a.Update(Reading(pitch, 0, 0, 0, offset));
  EXPECT_FALSE(a.gyro_calibrated());
  a.Update(Reading(pitch, 0, 0, 0, offset));
  EXPECT_TRUE(a.gyro_calibrated());
  // Learnt right: a turn afterwards is followed closely.
  for (int i = 1; i <= 50; ++i) {
    a.Update(Reading(pitch + 30 * i * kDt, 0, 30, 0, offset));
  }
  EXPECT_NEAR(a.pitch(), pitch + 30, 0.5);
}

}  // namespace

// The firmware's attitude filter, built for the PC: angles from gravity,
// the gyro's offset learnt and then kept right, the gyro followed in
// motion, and angles that stay meaningful near +-90 degrees of pitch.

#include "firmware/giroscopio/attitude.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

constexpr double kRad = M_PI / 180;
constexpr float kDt = 0.02f;  // 50 readings a second, as the firmware takes them

// A typical module's gyro zero-rate offsets, degrees per second.
struct Offset {
  double x = 0, y = 0, z = 0;
};

// The board's true motion at one moment: attitude in degrees, rates of
// the pitch and roll angles and a turn about the vertical in deg/s.
struct Motion {
  double pitch = 0, roll = 0;
  double pitch_rate = 0, roll_rate = 0, yaw_rate = 0;
};

// What the sensor reads for `m`, with a gyro whose zero reads `offset` and
// `extra` g added to the accelerometer (vibration, noise).
Reading Read(const Motion& m, Offset offset = {}, const double extra[3] = nullptr) {
  const double p = m.pitch * kRad, r = m.roll * kRad;
  const double up[3] = {std::sin(p), std::cos(p) * std::sin(r), std::cos(p) * std::cos(r)};
  Reading s;
  for (int i = 0; i < 3; ++i) s.accel[i] = static_cast<float>(up[i] + (extra ? extra[i] : 0));
  // The body rates that turn the two angles, plus the turn about the
  // vertical, which is "up" seen in the board's axes.
  s.gyro[0] = static_cast<float>(m.roll_rate + m.yaw_rate * up[0] + offset.x);
  s.gyro[1] = static_cast<float>(-m.pitch_rate * std::cos(r) + m.yaw_rate * up[1] + offset.y);
  s.gyro[2] = static_cast<float>(m.pitch_rate * std::sin(r) + m.yaw_rate * up[2] + offset.z);
  for (int i = 0; i < 3; ++i) s.gyro_now[i] = s.gyro[i];
  return s;
}

// What the firmware reads while turning at `m`'s rates, up to `m`: a mean
// of the sensor's samples over the last step, so the gravity of halfway
// through it and the steady rate.
Reading ReadTurning(const Motion& m, Offset offset = {}) {
  Motion mid = m;
  mid.pitch -= m.pitch_rate * kDt / 2;
  mid.roll -= m.roll_rate * kDt / 2;
  Reading s = Read(m, offset);
  const Reading half = Read(mid, offset);
  for (int i = 0; i < 3; ++i) s.accel[i] = half.accel[i];
  return s;
}

double AngleError(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

double Error(const Attitude& a, const Motion& m) {
  return std::fmax(std::fabs(a.pitch() - m.pitch), AngleError(a.roll(), m.roll));
}

// Held still from power-up, with a gyro that reads about 2 deg/s at rest:
// right from the first attitude given (a fifth of a second in) and still
// right 3 s later.
TEST(Attitude, HeldStillReadsTheAttitudeFromTheFirstGivenOn) {
  const Offset offset{2.3, -1.9, 1.5};
  const Motion cases[] = {{0, 0},  {12.5, -3.25}, {-30, -45},  {45, 120},
                          {80, 0}, {-80, 30},     {10, 179.9}, {-10, -179.9}};
  for (const Motion& m : cases) {
    Attitude a(kDt);
    double worst = 0;
    int given = 0;
    for (int i = 0; i < 150; ++i) {
      if (!a.Update(Read(m, offset))) continue;
      ++given;
      worst = std::fmax(worst, Error(a, m));
    }
    EXPECT_EQ(given, 141);
    EXPECT_TRUE(a.gyro_known());
    EXPECT_LT(worst, 0.1) << m.pitch << " " << m.roll;
  }
}

// Nothing is given until ten readings of gravity have set the attitude;
// zeros (a sensor that has just woken) do not count.
TEST(Attitude, NothingUntilTheSensorReadsGravity) {
  Attitude a(kDt);
  const Reading zero{};
  EXPECT_FALSE(a.Update(zero));
  EXPECT_FALSE(a.Update(zero));
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(a.Update(Read({20, -10}))) << i;
  EXPECT_FALSE(a.Update(zero));
  EXPECT_TRUE(a.Update(Read({20, -10})));
  EXPECT_NEAR(a.pitch(), 20, 0.01);
  EXPECT_NEAR(a.roll(), -10, 0.01);
  a.Restart();
  EXPECT_FALSE(a.Update(zero));
  EXPECT_FALSE(a.Update(Read({20, -10})));
}

// Once the offset is known, turns are followed through the gyro: gravity
// alone, smoothed over half a second, would trail a 30 deg/s turn by about
// 15 degrees. Covers pitch and roll, alone and together, and pitching while
// rolled (where the gyro's Y and Z share the pitch rate).
TEST(Attitude, FollowsTurnsThroughTheGyro) {
  const Offset offset{-1.1, 0.8, 1.9};
  const Motion cases[] = {
      {0, 0, 30, 0},  {0, 0, -30, 0}, {0, 0, 0, 30},
      {0, 0, 0, -30}, {0, 40, 30, 0}, {10, -20, -25, 35},
  };
  for (const Motion& c : cases) {
    Attitude a(kDt);
    for (int i = 0; i < 30; ++i) a.Update(Read({c.pitch, c.roll}, offset));
    ASSERT_TRUE(a.gyro_known());
    double worst = 0;
    for (int i = 1; i <= 50; ++i) {
      Motion m = c;
      m.pitch += c.pitch_rate * i * kDt;
      m.roll += c.roll_rate * i * kDt;
      a.Update(ReadTurning(m, offset));
      worst = std::fmax(worst, Error(a, m));
    }
    EXPECT_LT(worst, 0.5) << c.pitch_rate << " " << c.roll_rate << " from " << c.pitch << " "
                          << c.roll;
  }
}

// Given a lead, the angles of a turning board are that far ahead along the
// turn (what a line's delay and its standing until the next take back),
// and those of a board at rest are not moved at all.
TEST(Attitude, GivesTheAnglesAheadByTheLead) {
  const Offset offset{-1.1, 0.8, 1.9};
  Attitude a(kDt, 0.03f);
  for (int i = 0; i < 30; ++i) a.Update(Read({10, -20}, offset));
  ASSERT_TRUE(a.gyro_known());
  EXPECT_NEAR(a.pitch(), 10, 0.01);
  EXPECT_NEAR(a.roll(), -20, 0.01);
  Motion m{10, -20, 30, -40};
  for (int i = 1; i <= 50; ++i) {
    m.pitch += 30 * kDt;
    m.roll -= 40 * kDt;
    a.Update(ReadTurning(m, offset));
  }
  EXPECT_NEAR(a.pitch(), m.pitch + 30 * 0.03, 0.1);
  EXPECT_NEAR(a.roll(), m.roll - 40 * 0.03, 0.1);
}

// A gyro that reads 3 % too much (an uncalibrated module) turns the
// attitude too far at every step; the proportional pull towards gravity
// holds what that adds up to, rolling over and over at 90 deg/s, to about
// the rate's error times the pull's time constant (a degree).
TEST(Attitude, ThePullHoldsAGyroScaleErrorInAFastTurn) {
  Attitude a(kDt);
  for (int i = 0; i < 30; ++i) a.Update(Read({0, 0}));
  ASSERT_TRUE(a.gyro_known());
  Motion m{0, 0, 0, 90};
  double worst = 0;
  for (int i = 1; i * kDt <= 4; ++i) {
    m.roll += m.roll_rate * kDt;
    Reading r = ReadTurning(m);
    for (float& g : r.gyro) g *= 1.03f;
    for (float& g : r.gyro_now) g *= 1.03f;
    a.Update(r);
    worst = std::fmax(worst, Error(a, m));
  }
  EXPECT_GT(worst, 0.5);  // the error is there: this is the pull at work
  EXPECT_LT(worst, 1.5);
}

// What the gyro missed (a knock beyond its range, a wrong offset for a
// moment) is taken back by the pull towards gravity with its time constant
// of 0.4 s: smoothed, not at once, and most of it within three of them.
TEST(Attitude, ThePullTakesBackWhatTheGyroMissedInAboutASecond) {
  Attitude a(kDt);
  for (int i = 0; i < 30; ++i) a.Update(Read({0, 0}));
  ASSERT_TRUE(a.gyro_known());
  // Now at 10 degrees of pitch, with no turn seen by the gyro.
  const Motion m{10, 0};
  double at_0_2 = 0, at_1_2 = 0;
  for (int i = 1; i * kDt <= 1.2 + 1e-6; ++i) {
    a.Update(Read(m));
    if (i == 10) at_0_2 = Error(a, m);
    at_1_2 = Error(a, m);
  }
  EXPECT_GT(at_0_2, 3.0);  // 10 * exp(-0.5) = 6: smoothed
  EXPECT_LT(at_0_2, 8.0);
  EXPECT_LT(at_1_2, 1.0);  // 10 * exp(-3) = 0.5
}

// A start-up during which the gyro reads steadily but the board is not
// still (a turn about the vertical, a slow tilt) teaches the filter a
// wrong offset. It must fade: within 30 s of power-up the board, then held
// at 30/-20, reads its attitude to 0.3 degrees.
TEST(Attitude, AWrongStartUpOffsetFades) {
  struct Case {
    const char* name;
    Offset offset;
    Motion start;      // for the first 3 s
    double tilt_rate;  // then pitch and roll move to 30/-20 at this rate
  } cases[] = {
      {"turn about the vertical", {15, -20, -20}, {0, 0, 0, 0, 30}, 30},
      {"slow tilt", {15, -20, 10}, {0, 0, 3, -2, 0}, 5},
  };
  for (const Case& c : cases) {
    Attitude a(kDt);
    Motion m = c.start;
    int i = 0;
    for (; i * kDt < 3; ++i) {
      m.pitch += c.start.pitch_rate * kDt;
      m.roll += c.start.roll_rate * kDt;
      a.Update(Read(m, c.offset));
    }
    ASSERT_TRUE(a.gyro_known()) << c.name;  // learnt, and learnt wrong
    m = {m.pitch, m.roll};
    for (; i * kDt < 30; ++i) {
      // Straight towards 30/-20, then held there.
      const double dp = 30 - m.pitch, dr = -20 - m.roll;
      const double step = c.tilt_rate * kDt, left = std::hypot(dp, dr);
      const double f = left > step ? step / left : 1;
      m.pitch_rate = dp * f / kDt;
      m.roll_rate = dr * f / kDt;
      m.pitch += dp * f;
      m.roll += dr * f;
      a.Update(Read(m, c.offset));
    }
    EXPECT_LT(Error(a, m), 0.3) << c.name << ": " << a.pitch() << " " << a.roll();
  }
}

// With the offset measured at calibration, a board started while turning
// about the vertical at 30 deg/s, then tilted, is right at every reading
// from the first given on (the turn is not taken for an offset); and the
// running correction may follow the chip's drift, but no further: a gyro
// now 2 deg/s off the stored offset is followed, one 20 deg/s off (a turn
// the filter might take for drift) is held to the chip's drift.
TEST(Attitude, AStoredOffsetIsKnownAtOnceAndOnlyRefined) {
  const Offset offset{15, -20, 10};
  const float stored[3] = {15, -20, 10};
  Attitude a(kDt);
  a.UseGyroOffset(stored);
  EXPECT_TRUE(a.gyro_known());
  Motion m{0, 0, 0, 0, 30};
  double worst = 0;
  int given = 0;
  for (int i = 0; i * kDt < 20; ++i) {
    if (i * kDt >= 3) {
      // Turning stops; the board tilts to 30/-20 at 10 deg/s, then holds.
      m.yaw_rate = 0;
      const double dp = 30 - m.pitch, dr = -20 - m.roll, step = 10 * kDt;
      const double left = std::hypot(dp, dr), f = left > step ? step / left : 1;
      m.pitch_rate = dp * f / kDt;
      m.roll_rate = dr * f / kDt;
      m.pitch += dp * f;
      m.roll += dr * f;
    }
    if (!a.Update(Read(m, offset))) continue;
    ++given;
    worst = std::fmax(worst, Error(a, m));
  }
  EXPECT_GT(given, 900);
  EXPECT_LT(worst, 0.5);

  // Drift: the gyro reads 2 deg/s more than stored on X; after a minute
  // level and still, the offset has followed it. And one 20 deg/s more: held within
  // the chip's drift (3 deg/s) of the stored value.
  for (const double extra : {2.0, 20.0}) {
    Attitude b(kDt);
    b.UseGyroOffset(stored);
    const Offset drifted{15 + extra, -20, 10};
    for (int i = 0; i * kDt < 60; ++i) b.Update(Read({0, 0}, drifted));
    EXPECT_NEAR(b.gyro_offset(0), 15 + std::fmin(extra, 3.0), 0.2) << extra;
  }
}

// After Reset() (the calibration erased) nothing of a stored offset is
// left: a gyro reading 15 deg/s at rest, far from the zero stored before,
// is learnt whole, and a still, level board reads level.
TEST(Attitude, AfterResetAStoredOffsetNoLongerHoldsTheLearntOne) {
  const float stored[3] = {0, 0, 0};
  Attitude a(kDt);
  a.UseGyroOffset(stored);
  a.Reset();
  EXPECT_FALSE(a.gyro_known());
  const Offset offset{15, -15, 15};
  for (int i = 0; i * kDt < 30; ++i) a.Update(Read({0, 0}, offset));
  EXPECT_NEAR(a.gyro_offset(0), 15, 0.2);
  EXPECT_NEAR(a.gyro_offset(1), -15, 0.2);
  EXPECT_NEAR(a.pitch(), 0, 0.2);
  EXPECT_NEAR(a.roll(), 0, 0.2);
}

// Vibration shakes the accelerometer (what is left of 0.3 g after the
// chip's low-pass and the firmware's averaging), not the gyro: the offset
// is still learnt in the first second, and a turn at 30 deg/s afterwards is
// followed through the gyro, not trailed by smoothed gravity.
TEST(Attitude, VibrationDoesNotSwitchTheGyroOff) {
  const Offset offset{15, -20, 10};
  Attitude a(kDt);
  auto shaken = [&](const Motion& m, int i) {
    const double t = i * kDt;
    const double v = 0.08 * std::sin(2 * M_PI * 17 * t);
    const double extra[3] = {v, 0.5 * v, v};
    return Read(m, offset, extra);
  };
  int i = 0;
  for (; i < 50; ++i) a.Update(shaken({0, 0}, i));
  ASSERT_TRUE(a.gyro_known());
  double worst = 0;
  for (int k = 1; k <= 100; ++k, ++i) {
    const Motion m{30 * k * kDt, 0, 30};
    a.Update(shaken(m, i));
    worst = std::fmax(worst, Error(a, m));
  }
  EXPECT_LT(worst, 2.0);
}

// Vibration that shakes two or three axes together also changes the length
// of the accelerometer's vector; held still, level or tilted, under what is
// left of such shaking, the mean of the angles is still the attitude (a
// filter that scaled each reading to 1 g would lean by about 0.3 degrees).
TEST(Attitude, ShakingTheAxesTogetherDoesNotTiltTheMean) {
  const Motion cases[] = {{0, 0}, {30, -20}};
  for (const Motion& m : cases) {
    Attitude a(kDt);
    double pitch = 0, roll = 0;
    int n = 0;
    for (int i = 0; i < 1000; ++i) {
      const double v = 0.1 * std::sin(2 * M_PI * 20 * i * kDt + 0.3);
      const double extra[3] = {v, v, v};
      if (!a.Update(Read(m, {}, extra)) || i < 250) continue;
      pitch += a.pitch() - m.pitch;
      roll += a.roll() - m.roll;
      ++n;
    }
    ASSERT_GT(n, 0);
    EXPECT_NEAR(pitch / n, 0, 0.03) << m.pitch << " " << m.roll;
    EXPECT_NEAR(roll / n, 0, 0.03) << m.pitch << " " << m.roll;
  }
}

// Over the nose: pitch never goes past 90 (the angles of a board pitched
// up by 120 are pitch 60 and roll 180), and roll, meaningless near 90 of
// pitch, is held there rather than following the accelerometer's noise.
TEST(Attitude, PitchStaysWithinNinetyAndRollHoldsNearIt) {
  Attitude a(kDt);
  for (int i = 0; i < 50; ++i) a.Update(Read({0, 10}));
  ASSERT_TRUE(a.gyro_known());
  double highest = 0;
  Motion m{0, 10, 60};
  for (int i = 0; i < 100; ++i) {  // 0 to 120 degrees of pitch
    m.pitch += 60 * kDt;
    a.Update(ReadTurning(m));
    highest = std::fmax(highest, a.pitch());
  }
  EXPECT_LE(highest, 90.0);
  EXPECT_NEAR(a.pitch(), 60, 0.5);
  EXPECT_NEAR(AngleError(a.roll(), -170), 0, 0.5);

  // Held at 89 degrees, nose up or nose down, with a noisy accelerometer:
  // roll stays put.
  for (const double sign : {1.0, -1.0}) {
    Attitude b(kDt);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.003);
    for (int i = 0; i < 50; ++i) b.Update(Read({0, 10}));
    m = {0, 10, 30 * sign};
    for (int i = 0; i < 148; ++i) {  // to 88.8 degrees
      m.pitch += m.pitch_rate * kDt;
      b.Update(Read(m));
    }
    m.pitch_rate = 0;
    double worst_roll = 0;
    for (int i = 0; i < 250; ++i) {
      const double extra[3] = {noise(random), noise(random), noise(random)};
      b.Update(Read(m, {}, extra));
      worst_roll = std::fmax(worst_roll, AngleError(b.roll(), 10));
      ASSERT_LE(std::fabs(b.pitch()), 90.0) << m.pitch;
    }
    EXPECT_LT(worst_roll, 1.0) << m.pitch;
  }
}

}  // namespace

// The gyro's matrix from the turns between the still poses: a gyro with
// a typical module's 3 % scale errors and 2 % cross-axis is turned by hand
// from pose to pose (each turn about an axis off by up to 15 degrees from
// the one a person means, at a speed that rises and falls), and the fit
// must find the matrix that undoes it; a lost reading or a gyro beyond its
// range leaves that turn out.

#include "calibration/turns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "calibration/poses.h"
#include "tests/support/calibration_records.h"

namespace {

constexpr double kDeg = M_PI / 180;

// A 3x3 matrix, row by row.
struct M3 {
  double m[3][3];
  void Apply(const double v[3], double out[3]) const {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  }
};

// The gyro as the simulated typical module has it: raw = error * rate + b.
M3 TypicalGyro() {
  M3 s;
  TypicalGyroError(s.m);
  return s;
}

const double kGyroOffset[3] = {15, -20, 10};  // degrees per second

// The calibration before the turns' fit: no accelerometer correction, and
// the gyro's offset as the still poses measured it, off by `error`.
BoardCalibration Measured(double error = 0) {
  BoardCalibration c = NoBoardCalibration();
  c.has_gyro = true;
  for (int i = 0; i < 3; ++i) c.gyro_offset[i] = static_cast<float>(kGyroOffset[i] + error);
  return c;
}

void Normalize(double v[3]) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) v[i] /= n;
}

// Records what the board streams while a hand moves it: still for a
// second, then turning `up` (gravity in the board's axes) about `axis` (in
// the board's axes) by `angle` degrees, its speed rising and falling over
// `seconds`, then still for a second. `number` counts the samples.
class Stream {
 public:
  explicit Stream(unsigned seed) : rng_(seed) {}

  void Still(const double up[3]) {
    for (int i = 0; i < kLinesPerMeasure; ++i) Put(up, nullptr);
    ends_.push_back(samples_.size());
  }
  // Turns `up` (updated) about `axis` by `angle` over `seconds`.
  void Turn(double up[3], const double axis[3], double angle, double seconds) {
    double a[3] = {axis[0], axis[1], axis[2]};
    Normalize(a);
    const int n = static_cast<int>(seconds / kLineSeconds);
    for (int s = 1; s <= n; ++s) {
      // A raised cosine: slow, fast, slow, as a hand turns.
      const double speed = angle / seconds * (1 - std::cos(2 * M_PI * (s - 0.5) / n));
      const double rate[3] = {a[0] * speed, a[1] * speed, a[2] * speed};
      // Up, seen from the board, turns the other way: d(up)/dt = up x rate,
      // integrated finely.
      for (int k = 0; k < 20; ++k) {
        const double w[3] = {rate[0] * kDeg, rate[1] * kDeg, rate[2] * kDeg};
        const double d[3] = {up[1] * w[2] - up[2] * w[1], up[2] * w[0] - up[0] * w[2],
                             up[0] * w[1] - up[1] * w[0]};
        for (int i = 0; i < 3; ++i) up[i] += d[i] * kLineSeconds / 20;
        Normalize(up);
      }
      Put(up, rate);
    }
  }
  void Lose() { ++number_; }

  const std::vector<Sample>& samples() const { return samples_; }
  const std::vector<size_t>& ends() const { return ends_; }

 private:
  void Put(const double up[3], const double rate[3]) {
    std::normal_distribution<double> accel_noise(0, 0.002), gyro_noise(0, 0.05);
    const double zero[3] = {0, 0, 0};
    double raw[3];
    gyro_.Apply(rate ? rate : zero, raw);
    Sample s;
    s.number = number_++;
    for (int i = 0; i < 3; ++i) {
      s.accel[i] = static_cast<int16_t>(std::lround((up[i] + accel_noise(rng_)) * kCountsPerG));
      const double g = (raw[i] + kGyroOffset[i] + gyro_noise(rng_)) * kCountsPerDps;
      s.gyro[i] = static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, g))));
    }
    samples_.push_back(s);
  }

  std::mt19937 rng_;
  M3 gyro_ = TypicalGyro();
  uint8_t number_ = 0;
  std::vector<Sample> samples_;
  std::vector<size_t> ends_;
};

// The tool's ten poses in their order, each reached by a turn about an
// axis off the shortest one by up to 15 degrees, at speeds from 60 to
// 180 degrees a second at their fastest. With a reading lost on the way to
// pose `lose` (from 1), or one turn `too_fast` to pose `too_fast`, at 400
// degrees a second, beyond the gyro's range.
Stream TenPoses(unsigned seed, int lose = -1, int too_fast = -1) {
  Stream stream(seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> off(-15 * kDeg, 15 * kDeg), pace(0.8, 2.5);
  double up[3] = {0, 0, 1};
  stream.Still(up);
  for (int p = 1; p < kPoseCount; ++p) {
    double to[3] = {kPoses[p].up[0], kPoses[p].up[1], kPoses[p].up[2]};
    Normalize(to);
    // The shortest turn from up to `to` (seen from the board: up turns
    // the other way), tipped off its axis.
    double axis[3] = {to[1] * up[2] - to[2] * up[1], to[2] * up[0] - to[0] * up[2],
                      to[0] * up[1] - to[1] * up[0]};
    if (std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) < 1e-6) {
      axis[0] = 1;  // half a turn: about X
    }
    Normalize(axis);
    for (int i = 0; i < 3; ++i) axis[i] += off(rng) * (i == p % 3 ? 1 : 0.5);
    const double dot = up[0] * to[0] + up[1] * to[1] + up[2] * to[2];
    const double angle = std::acos(std::fmax(-1.0, std::fmin(1.0, dot))) / kDeg;
    if (p == lose) stream.Lose();
    const double seconds = p == too_fast ? angle / 200 : pace(rng);
    stream.Turn(up, axis, angle < 1 ? 180 : angle, seconds);
    stream.Still(up);
  }
  return stream;
}

// The matrix that undoes the gyro's errors, found to a fifth of a percent
// on every term: a 90 deg/s turn is then off by less than 0.2 deg/s.
TEST(Turns, FindTheMatrixThatUndoesTheGyrosErrors) {
  M3 truth = TypicalGyro();
  for (unsigned seed : {1u, 2u, 3u}) {
    const Stream stream = TenPoses(seed);
    TurnFit fit;
    ASSERT_TRUE(FitTurns(stream.samples(), stream.ends(), Measured(), &fit)) << seed;
    EXPECT_EQ(fit.used, kPoseCount - 1);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // fit * truth is the identity.
        double p = 0;
        for (int k = 0; k < 3; ++k) p += fit.matrix[i][k] * truth.m[k][j];
        EXPECT_NEAR(p, i == j ? 1 : 0, 0.002) << seed << " " << i << j;
      }
    }
    for (double r : fit.residuals) EXPECT_LT(r, kMaxTurnError) << seed;
  }
  // The rates are taken less the offset measured: one a degree per second
  // off turns gravity a degree or more away over a turn.
  const Stream stream = TenPoses(1);
  TurnFit fit;
  ASSERT_TRUE(FitTurns(stream.samples(), stream.ends(), Measured(1), &fit));
  double worst = 0;
  for (double r : fit.residuals) worst = std::fmax(worst, r);
  EXPECT_GT(worst, kMaxTurnError);
}

// A turn with a reading lost, or with the gyro beyond its range, cannot be
// followed: it is left out (and said so), and the others still find the
// matrix.
TEST(Turns, ATurnWithALostReadingOrBeyondTheRangeIsLeftOut) {
  const M3 truth = TypicalGyro();
  for (const bool lost : {true, false}) {
    const Stream stream = lost ? TenPoses(4, 5) : TenPoses(4, -1, 3);
    TurnFit fit;
    ASSERT_TRUE(FitTurns(stream.samples(), stream.ends(), Measured(), &fit));
    EXPECT_EQ(fit.used, kPoseCount - 2) << lost;
    ASSERT_EQ(fit.residuals.size(), static_cast<size_t>(kPoseCount - 1));
    for (int k = 0; k < kPoseCount - 1; ++k)
      EXPECT_EQ(std::isnan(fit.residuals[k]), k + 1 == (lost ? 5 : 3)) << lost << " " << k;
    double p = 0;
    for (int k = 0; k < 3; ++k) p += fit.matrix[1][k] * truth.m[k][1];
    EXPECT_NEAR(p, 1, 0.003) << lost;
  }
  // Too few turns left: no fit.
  Stream few(5);
  double up[3] = {0, 0, 1};
  const double x[3] = {1, 0, 0};
  few.Still(up);
  for (int i = 0; i < kMinTurns - 1; ++i) {
    few.Turn(up, x, 90, 1);
    few.Still(up);
  }
  TurnFit fit;
  EXPECT_FALSE(FitTurns(few.samples(), few.ends(), Measured(), &fit));
}

}  // namespace

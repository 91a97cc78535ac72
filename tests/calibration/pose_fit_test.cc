// From the poses' measurements to the correction: a sensor with a typical
// module's offsets, scale errors and cross-axis is measured in the tool's
// ten poses, each but the flat one leaning up to 15 degrees (in any
// direction, but for the two on their long edge, which can lean only about
// that edge), and the correction must read the board's true attitude
// everywhere; a pose that moved is named, and an edge pose that was not on
// its whole edge is caught.

#include "calibration/pose_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "calibration/poses.h"

namespace {

constexpr double kDeg = M_PI / 180;

// raw = S * g + b, in g.
struct Sensor {
  double s[3][3];
  double b[3] = {0.04, -0.04, 0.05};

  void Read(const double g[3], double raw[3]) const {
    for (int i = 0; i < 3; ++i) raw[i] = s[i][0] * g[0] + s[i][1] * g[1] + s[i][2] * g[2] + b[i];
  }
};

// As the simulated typical module: 3 % scale errors, and 2 % cross-axis
// that is a turn of the axes (X takes +Y and -Z, Y takes -X and +Z, ...).
Sensor TurnedModule() {
  const double d[3] = {1.03, 0.97, 1.03}, c = 0.02;
  const double k[3][3] = {{1, c, -c}, {-c, 1, c}, {c, -c, 1}};
  Sensor s;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.s[i][j] = d[i] * k[i][j];
  return s;
}

// Axes that are not square to each other (symmetric cross-axis): all of it
// shows in gravity's length.
Sensor SkewedModule() {
  Sensor s;
  const double m[3][3] = {{1.03, 0.02, -0.015}, {0.02, 0.97, 0.01}, {-0.015, 0.01, 1.01}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.s[i][j] = m[i][j];
  return s;
}

// `up` leant by `lean` degrees towards a random direction square to it.
void Lean(const double up[3], double lean, std::mt19937* rng, double out[3]) {
  std::uniform_real_distribution<double> angle(0, 2 * M_PI);
  // Two unit vectors square to `up`.
  double a[3] = {1, 0, 0};
  if (std::fabs(up[0]) > 0.9) a[0] = 0, a[1] = 1;
  const double dot = a[0] * up[0] + a[1] * up[1] + a[2] * up[2];
  for (int i = 0; i < 3; ++i) a[i] -= dot * up[i];
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  for (double& v : a) v /= n;
  const double b[3] = {up[1] * a[2] - up[2] * a[1], up[2] * a[0] - up[0] * a[2],
                       up[0] * a[1] - up[1] * a[0]};
  const double phi = angle(*rng), t = lean * kDeg;
  for (int i = 0; i < 3; ++i)
    out[i] = std::cos(t) * up[i] + std::sin(t) * (std::cos(phi) * a[i] + std::sin(phi) * b[i]);
}

// `up` (a pose on its long edge) leant by `lean` degrees about the board's
// X axis, one way or the other.
void LeanAboutEdge(const double up[3], double lean, std::mt19937* rng, double out[3]) {
  const double t = (std::bernoulli_distribution(0.5)(*rng) ? lean : -lean) * kDeg;
  out[0] = up[0];
  out[1] = std::cos(t) * up[1] - std::sin(t) * up[2];
  out[2] = std::sin(t) * up[1] + std::cos(t) * up[2];
}

// The ten poses as a person puts the board there: flat exact (the level
// table), the others leaning `lean` degrees, plus a tenth of a milli-g of
// noise on each mean.
std::vector<Mean3> Measure(const Sensor& sensor, double lean, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 0.0001);
  std::vector<Mean3> means;
  for (int p = 0; p < kPoseCount; ++p) {
    double g[3];
    if (kPoses[p].on_long_edge)
      LeanAboutEdge(kPoses[p].up, lean, &rng, g);
    else
      Lean(kPoses[p].up, p == 0 ? 0 : lean, &rng, g);
    Mean3 m;
    sensor.Read(g, m.v);
    for (double& v : m.v) v += noise(rng);
    means.push_back(m);
  }
  return means;
}

// Corrected reading of gravity at pitch/roll.
void Corrected(const AccelCalibration& c, const Sensor& sensor, double pitch, double roll,
               float out[3]) {
  const double p = pitch * kDeg, r = roll * kDeg;
  const double g[3] = {std::sin(p), std::cos(p) * std::sin(r), std::cos(p) * std::cos(r)};
  double raw[3];
  sensor.Read(g, raw);
  const float rawf[3] = {static_cast<float>(raw[0]), static_cast<float>(raw[1]),
                         static_cast<float>(raw[2])};
  ApplyCalibration(c, rawf, out);
}

// Degrees between the corrected reading and the truth at pitch/roll.
double AngleError(const AccelCalibration& c, const Sensor& sensor, double pitch, double roll) {
  float out[3];
  Corrected(c, sensor, pitch, roll, out);
  const double p = pitch * kDeg, r = roll * kDeg;
  const double g[3] = {std::sin(p), std::cos(p) * std::sin(r), std::cos(p) * std::cos(r)};
  const double n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  const double dot = (out[0] * g[0] + out[1] * g[1] + out[2] * g[2]) / n;
  return std::acos(std::fmin(1.0, dot)) / kDeg;
}

double LengthError(const AccelCalibration& c, const Sensor& sensor, double pitch, double roll) {
  float out[3];
  Corrected(c, sensor, pitch, roll, out);
  return std::fabs(std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]) - 1);
}

TEST(Poses, LeaningPosesStillGiveALevelBoardAndTrueLengths) {
  const struct {
    const char* name;
    Sensor sensor;
  } sensors[] = {{"turned", TurnedModule()}, {"skewed", SkewedModule()}};
  for (const auto& s : sensors) {
    for (double lean : {0.0, 5.0, 10.0, 15.0}) {
      for (unsigned seed = 1; seed <= 5; ++seed) {
        const std::vector<Mean3> means = Measure(s.sensor, lean, seed);
        for (int p = 0; p < kPoseCount; ++p)
          ASSERT_TRUE(ShowsPose(means[p].v, kPoses[p])) << s.name << " pose " << p;
        AccelCalibration c;
        PoseFit fit;
        ASSERT_TRUE(FitPoses(means, 0, LongEdgePoses(), &c, &fit)) << s.name << " " << lean;
        ASSERT_EQ(fit.residuals.size(), means.size());
        for (double r : fit.residuals)
          EXPECT_LT(std::fabs(r), kMaxResidual / 1.5) << s.name << lean;
        EXPECT_EQ(PoseToRepeat(means, fit.residuals), -1);
        EXPECT_EQ(fit.edge_turns_deg.size(), 2u);
        EXPECT_FALSE(EdgesDisagree(fit)) << s.name << " " << lean;
        const std::string what =
            std::string(s.name) + " lean " + std::to_string(lean) + " seed " + std::to_string(seed);
        // Level within the noise of the flat pose (the goal is a tenth of a
        // degree).
        EXPECT_LT(AngleError(c, s.sensor, 0, 0), 0.03) << what;
        // Gravity's length is right everywhere, and so is its direction:
        // the turned axes set straight, turn about the vertical included
        // (a degree here, which the poses on their long edge show);
        // skewed axes within a few tenths of a degree (the fit holds the
        // cross-axis terms back, so that ten poses can still show one
        // that moved).
        const double bound = &s == &sensors[0] ? 0.1 : 0.8;
        for (double pitch = -80; pitch <= 80; pitch += 20)
          for (double roll = -180; roll < 180; roll += 30) {
            EXPECT_LT(LengthError(c, s.sensor, pitch, roll), 0.01) << what;
            EXPECT_LT(AngleError(c, s.sensor, pitch, roll), bound)
                << what << " at " << pitch << " / " << roll;
          }
        // And the board takes it.
        BoardCalibration board = NoBoardCalibration();
        board.accel = c;
        EXPECT_TRUE(AsStored(board, &board)) << what;
      }
    }
  }
}

// A pose that moved (its mean 0.1 g too long or too short: a push, a
// tap) makes the fit unsound, and on the simulated module's kind of sensor
// it is named. Ten poses for nine unknowns leave little to spare: with some
// leanings the fit takes up most of the push (about one case in ten, the
// same whether the edge poses lean about their edge or anywhere), and on
// skewed axes the one named is often a neighbour; so this counts over many
// people's hands.
TEST(Poses, APoseThatMovedIsNamed) {
  const struct {
    const char* name;
    Sensor sensor;
  } sensors[] = {{"turned", TurnedModule()}, {"skewed", SkewedModule()}};
  for (const auto& s : sensors) {
    int named = 0, seen = 0, cases = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
      for (int moved = 0; moved < kPoseCount; ++moved) {
        std::vector<Mean3> means = Measure(s.sensor, 15, seed);
        const double push = moved % 2 ? 0.1 : -0.1;
        for (int i = 0; i < 3; ++i) means[moved].v[i] += push * kPoses[moved].up[i];
        AccelCalibration c;
        PoseFit fit;
        ASSERT_TRUE(FitPoses(means, 0, LongEdgePoses(), &c, &fit)) << moved;
        const int repeat = PoseToRepeat(means, fit.residuals);
        ++cases;
        seen += repeat != -1;
        named += repeat == moved;
      }
    }
    EXPECT_GE(seen, cases * 85 / 100) << s.name;
    if (&s == &sensors[0]) {
      EXPECT_GE(named, cases * 85 / 100) << s.name;
    }
  }
}

// A residual counts by its size: a pose that reads short is as far from
// 1 g as one that reads long.
TEST(Poses, APoseReadingShortIsAsWrongAsOneReadingLong) {
  Sensor flawless;
  for (int i = 0; i < 3; ++i) {
    flawless.b[i] = 0;
    for (int j = 0; j < 3; ++j) flawless.s[i][j] = i == j ? 1 : 0;
  }
  const std::vector<Mean3> means = Measure(flawless, 0, 3);
  for (const double r : {-2 * kMaxResidual, 2 * kMaxResidual, -kMaxResidual / 2}) {
    std::vector<double> residuals(kPoseCount, 0.0);
    residuals[4] = r;
    EXPECT_EQ(PoseToRepeat(means, residuals) == -1, std::fabs(r) <= kMaxResidual) << r;
  }
}

// When no pose can be left out (six poses: five cannot be fitted), the
// pose named is the one with the largest residual by size, long or short.
TEST(Poses, WhenNoPoseCanBeLeftOutTheLargestResidualIsNamed) {
  std::vector<Mean3> means = Measure(TurnedModule(), 5, 3);
  means.resize(6);
  const struct {
    int first, second;
    double r_first, r_second;
    int named;
  } cases[] = {
      {1, 4, -0.02, 0.008, 1},
      {1, 4, 0.008, -0.02, 4},
      {1, 4, 0.02, -0.008, 1},
      {1, 4, -0.008, 0.02, 4},
  };
  for (const auto& c : cases) {
    std::vector<double> residuals(means.size(), 0.0);
    residuals[c.first] = c.r_first;
    residuals[c.second] = c.r_second;
    EXPECT_EQ(PoseToRepeat(means, residuals), c.named) << c.r_first << " " << c.r_second;
  }
}

TEST(Poses, TooFewOrAlikePosesCannotBeFitted) {
  const Sensor sensor = TurnedModule();
  std::vector<Mean3> means = Measure(sensor, 0, 1);
  AccelCalibration c;
  PoseFit fit;
  means.resize(5);
  EXPECT_FALSE(FitPoses(means, 0, std::vector<bool>(5, false), &c, &fit));
  // Ten measurements of the same pose.
  means.assign(10, Measure(sensor, 0, 1)[0]);
  EXPECT_FALSE(FitPoses(means, 0, LongEdgePoses(), &c, &fit));
}

// A pose on its long edge with one end of the edge lifted (a pin, a crumb
// under it) tilts the X axis: the two edge poses then disagree on the turn
// about the vertical, and the fit says so instead of turning the axes by
// their mean. Both ends down, any lean about the edge, they agree.
TEST(Poses, AnEdgeNotWhollyOnTheTableIsCaught) {
  const Sensor sensor = TurnedModule();
  const std::vector<bool> edges = LongEdgePoses();
  for (double lift : {0.0, 0.5, -0.5, 1.5}) {
    for (int lifted = 0; lifted < kPoseCount; ++lifted) {
      if (!edges[lifted]) continue;
      std::vector<Mean3> means = Measure(sensor, 10, 11);
      // The same pose with one end of the edge lifted: its X axis
      // tilted by `lift` degrees out of level.
      std::mt19937 rng(lifted);
      double g[3];
      LeanAboutEdge(kPoses[lifted].up, 10, &rng, g);
      const double t = lift * kDeg, y = g[1];
      g[0] = -std::sin(t) * y;
      g[1] = std::cos(t) * y;
      sensor.Read(g, means[lifted].v);
      AccelCalibration c;
      PoseFit fit;
      ASSERT_TRUE(FitPoses(means, 0, edges, &c, &fit)) << lift;
      ASSERT_EQ(fit.edge_turns_deg.size(), 2u);
      EXPECT_EQ(EdgesDisagree(fit), std::fabs(lift) > kMaxEdgeSpreadDeg)
          << "lift " << lift << " pose " << lifted << ": " << fit.edge_turns_deg[0] << " "
          << fit.edge_turns_deg[1];
      // The turn each shows is the module's own (about a degree), plus
      // the lift for the lifted one.
      if (lift == 0) {
        EXPECT_NEAR(fit.edge_turns_deg[0], fit.edge_turns_deg[1], 0.05);
      }
    }
  }
}

// Each measurement shows its own pose and no other; a rough position is
// enough, a board lying the wrong way is not.
TEST(Poses, EachMeasurementShowsOnlyItsOwnPose) {
  const Sensor sensor = TurnedModule();
  for (int p = 0; p < kPoseCount; ++p) {
    double raw[3];
    sensor.Read(kPoses[p].up, raw);
    for (int other = 0; other < kPoseCount; ++other)
      EXPECT_EQ(ShowsPose(raw, kPoses[other]), other == p) << p << " as " << other;
  }
  const double leaning[3] = {std::sin(20 * kDeg), 0, std::cos(20 * kDeg)};
  EXPECT_TRUE(ShowsPose(leaning, kPoses[0]));
  const double tilted[3] = {0.71, 0, 0.71};  // 45 degrees off level
  EXPECT_FALSE(ShowsPose(tilted, kPoses[0]));
  const double shaken[3] = {0, 0, 1.4};
  EXPECT_FALSE(ShowsPose(shaken, kPoses[0]));
}

// Zero on a level surface: right when level, and a module's typical error
// (over a degree uncorrected) brought well under it at small tilts.
TEST(Poses, LevelOnlyZeroesTheLevelBoard) {
  const Sensor sensor = SkewedModule();
  const double up[3] = {0, 0, 1};
  double level[3];
  sensor.Read(up, level);
  const AccelCalibration c = FromLevel(level);
  EXPECT_LT(AngleError(c, sensor, 0, 0), 0.01);
  EXPECT_GT(AngleError(NoCalibration(), sensor, 0, 0), 1);
  EXPECT_LT(AngleError(c, sensor, 10, -10), 0.5);
}

}  // namespace

// From the faces' measurements to the correction: a sensor with a typical
// module's offsets, scale errors and cross-axis is measured on its six
// faces, and the correction must give back true gravity at any attitude.

#include "calibration/faces.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// raw = S * g + b, in g.
struct Sensor {
  double s[3][3] = {{1.03, 0.02, -0.015}, {-0.02, 0.97, 0.01}, {0.018, -0.012, 1.01}};
  double b[3] = {0.04, -0.04, 0.05};

  void Read(const double g[3], double raw[3]) const {
    for (int i = 0; i < 3; ++i) raw[i] = s[i][0] * g[0] + s[i][1] * g[1] + s[i][2] * g[2] + b[i];
  }
};

void FaceGravity(const Face& f, double g[3]) {
  g[0] = g[1] = g[2] = 0;
  g[f.axis] = f.sign;
}

double WorstError(const AccelCalibration& c, const Sensor& sensor, double pitch, double roll) {
  const double p = pitch * M_PI / 180, r = roll * M_PI / 180;
  const double g[3] = {std::sin(p), std::cos(p) * std::sin(r), std::cos(p) * std::cos(r)};
  double raw[3];
  sensor.Read(g, raw);
  const float rawf[3] = {static_cast<float>(raw[0]), static_cast<float>(raw[1]),
                         static_cast<float>(raw[2])};
  float out[3];
  ApplyCalibration(c, rawf, out);
  double worst = 0;
  for (int i = 0; i < 3; ++i) worst = std::fmax(worst, std::fabs(out[i] - g[i]));
  return worst;
}

TEST(Faces, SixFacesUndoOffsetsScalesAndCrossAxis) {
  const Sensor sensor;
  double means[6][3];
  for (int f = 0; f < 6; ++f) {
    double g[3];
    FaceGravity(kFaces[f], g);
    sensor.Read(g, means[f]);
    EXPECT_TRUE(ShowsFace(means[f], kFaces[f])) << f;
  }
  AccelCalibration c;
  ASSERT_TRUE(FromSixFaces(means, &c));
  // Within a ten-thousandth of a g (0.006 degree) everywhere.
  for (double pitch = -80; pitch <= 80; pitch += 20)
    for (double roll = -180; roll < 180; roll += 30)
      EXPECT_LT(WorstError(c, sensor, pitch, roll), 1e-4) << pitch << " " << roll;
  // And the board accepts it.
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(c, record);
  EXPECT_TRUE(DecodeCalibration(record, &c));

  // Six measurements that are not six faces cannot be inverted.
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 3; ++i) means[f][i] = means[0][i];
  EXPECT_FALSE(FromSixFaces(means, &c));
}

// Zero on a level surface: right when level, and a module's typical error
// (over a degree uncorrected) brought well under it at small tilts.
TEST(Faces, LevelOnlyZeroesTheLevelBoard) {
  const Sensor sensor;
  const double up[3] = {0, 0, 1};
  double level[3];
  sensor.Read(up, level);
  const AccelCalibration c = FromLevel(level);
  EXPECT_LT(WorstError(c, sensor, 0, 0), 1e-6);
  EXPECT_GT(WorstError(NoCalibration(), sensor, 0, 0), 0.03);
  EXPECT_LT(WorstError(c, sensor, 10, -10), 0.01);
}

// Each face's measurement is that face and no other.
TEST(Faces, EachMeasurementShowsOnlyItsOwnFace) {
  const Sensor sensor;
  for (int f = 0; f < 6; ++f) {
    double g[3], raw[3];
    FaceGravity(kFaces[f], g);
    sensor.Read(g, raw);
    for (int other = 0; other < 6; ++other)
      EXPECT_EQ(ShowsFace(raw, kFaces[other]), other == f) << f << " as " << other;
  }
  const double tilted[3] = {0.5, 0, 0.87};  // 30 degrees off level
  EXPECT_FALSE(ShowsFace(tilted, kFaces[0]));
}

}  // namespace

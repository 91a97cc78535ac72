/*
 * Builds one fixed calibration on top of NoBoardCalibration(), whose values remain in every entry
 * not assigned here, such as gyro_matrix[0][2].
 */
#include "tests/support/typical_calibration.h"

BoardCalibration TypicalCalibration() {
  BoardCalibration b = NoBoardCalibration();
  // A reference, not a copy: writes through it land in the returned b.
  AccelCalibration& c = b.accel;
  c.offset[0] = 0.04f;
  c.offset[1] = -0.04f;
  c.offset[2] = 0.05f;
  c.matrix[0][0] = 0.97f;
  c.matrix[0][1] = 0.02f;
  c.matrix[1][1] = 1.03f;
  c.matrix[2][0] = -0.02f;
  c.matrix[2][2] = 1.01f;
  b.has_gyro = true;
  b.gyro_offset[0] = 15.2f;
  b.gyro_offset[1] = -19.8f;
  b.gyro_offset[2] = 10.1f;
  b.has_gyro_matrix = true;
  b.gyro_matrix[0][0] = 0.9709f;
  b.gyro_matrix[0][1] = -0.0194f;
  b.gyro_matrix[1][2] = -0.0206f;
  b.gyro_matrix[2][0] = 0.0194f;
  b.gyro_matrix[1][1] = 1.0309f;
  b.gyro_matrix[2][2] = 0.9709f;
  return b;
}

/*
 * Builds the calibrations and stored records the tests start from. One helper turns a module's
 * scale and cross-axis terms into an error matrix, and the typical calibration holds the inverses
 * of two such matrices, narrowed to float, beside the module's offsets. The record builders place
 * a calibration's bytes at fixed positions and call PutCrc last, once the other bytes are in
 * place.
 */
#include "tests/support/calibration_records.h"

#include <cstring>

#include "calibration/vec3.h"
#include "simulator/nano_sim_mpu6050.h"

namespace {

// raw = error * true, as the simulated sensor makes it: each axis takes
// the cross-axis terms of the others, then its scale error.
void Error(const double scale_error[3], double cross_axis, double m[3][3]) {
  const double c = cross_axis;
  // The scale error multiplies its whole row: with 0.02 on the first axis and c = 0.01, that row
  // is 1.02, 0.0102, -0.0102.
  const double k[3][3] = {{1, c, -c}, {-c, 1, c}, {c, -c, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = (1 + scale_error[i]) * k[i][j];
}

}  // namespace

BoardCalibration TypicalCalibration() {
  const nano_sim::SensorTerms t = nano_sim::SensorTerms::TypicalModule();
  double accel_error[3][3], gyro_error[3][3], accel[3][3], gyro[3][3];
  Error(t.accel_scale_error, t.accel_cross_axis, accel_error);
  TypicalGyroError(gyro_error);
  vec3::Inverse(accel_error, accel);
  vec3::Inverse(gyro_error, gyro);
  BoardCalibration b = NoBoardCalibration();
  b.has_gyro = b.has_gyro_matrix = true;
  for (int i = 0; i < 3; ++i) {
    // From mg to g: 25 becomes 0.025.
    b.accel.offset[i] = static_cast<float>(t.accel_offset_mg[i] / 1000);
    b.gyro_offset[i] = static_cast<float>(t.gyro_offset_dps[i]);
    for (int j = 0; j < 3; ++j) {
      b.accel.matrix[i][j] = static_cast<float>(accel[i][j]);
      b.gyro_matrix[i][j] = static_cast<float>(gyro[i][j]);
    }
  }
  return b;
}

void TypicalGyroError(double m[3][3]) {
  const nano_sim::SensorTerms t = nano_sim::SensorTerms::TypicalModule();
  Error(t.gyro_scale_error, t.gyro_cross_axis, m);
}

std::vector<uint8_t> Version2Record(const BoardCalibration& c, uint8_t sequence) {
  std::vector<uint8_t> r(kVersion2RecordSize);
  r[0] = 'G';
  r[1] = 'C';
  r[kRecordVersionAt] = 2;
  r[kRecordSequenceAt] = sequence;
  r[4] = 1;  // flags: the gyro's offset is known
  // Three floats take 12 bytes and nine take 36, hence 5, 17 and 53.
  std::memcpy(&r[5], c.accel.offset, 12);
  std::memcpy(&r[17], c.accel.matrix, 36);
  std::memcpy(&r[53], c.gyro_offset, 12);
  PutCrc(r.data(), kVersion2RecordSize);
  return r;
}

std::vector<uint8_t> OldRecord(const AccelCalibration& c) {
  std::vector<uint8_t> r(kOldRecordSize);
  r[0] = 'G';
  r[1] = 'C';
  r[kRecordVersionAt] = 1;
  // No sequence or flags here, so the floats start at 3.
  std::memcpy(&r[3], c.offset, 12);
  std::memcpy(&r[15], c.matrix, 36);
  PutCrc(r.data(), kOldRecordSize);
  return r;
}

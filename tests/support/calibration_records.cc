#include "tests/support/calibration_records.h"

#include <cstring>

#include "calibration/vec3.h"

BoardCalibration TypicalCalibration() {
  BoardCalibration b = NoBoardCalibration();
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
  double error[3][3], undo[3][3];
  TypicalGyroError(error);
  vec3::Inverse(error, undo);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b.gyro_matrix[i][j] = static_cast<float>(undo[i][j]);
  return b;
}

void TypicalGyroError(double m[3][3]) {
  const double d[3] = {1.03, 0.97, 1.03}, c = 0.02;
  const double k[3][3] = {{1, c, -c}, {-c, 1, c}, {c, -c, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = d[i] * k[i][j];
}

std::vector<uint8_t> Version2Record(const BoardCalibration& c, uint8_t sequence) {
  std::vector<uint8_t> r(kVersion2RecordSize);
  r[0] = 'G';
  r[1] = 'C';
  r[kRecordVersionAt] = 2;
  r[kRecordSequenceAt] = sequence;
  r[4] = 1;  // flags: the gyro's offset is known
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
  std::memcpy(&r[3], c.offset, 12);
  std::memcpy(&r[15], c.matrix, 36);
  PutCrc(r.data(), kOldRecordSize);
  return r;
}

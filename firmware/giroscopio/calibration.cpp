// The calibration record; see calibration.h.
#include "calibration.h"

#include <math.h>
#include <string.h>

namespace {

const uint8_t kMagic0 = 'G', kMagic1 = 'C';
// Beyond these no module needs correcting: the chip's zero-g offset is
// within +-0.08 g (twice the datasheet's typical), its scale within a few
// percent and its cross-axis within 2 %. Anything larger is a measurement
// gone wrong, not a sensor.
const float kMaxOffset = 0.25f;      // g
const float kMaxScaleError = 0.25f;  // of 1
const float kMaxCrossAxis = 0.15f;

bool Plausible(const AccelCalibration& c) {
  for (uint8_t i = 0; i < 3; ++i) {
    if (!(fabsf(c.offset[i]) <= kMaxOffset)) return false;  // NaN fails too
    for (uint8_t j = 0; j < 3; ++j) {
      const float v = c.matrix[i][j];
      const bool ok = i == j ? fabsf(v - 1.0f) <= kMaxScaleError : fabsf(v) <= kMaxCrossAxis;
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace

AccelCalibration NoCalibration() {
  AccelCalibration c;
  for (uint8_t i = 0; i < 3; ++i) {
    c.offset[i] = 0.0f;
    for (uint8_t j = 0; j < 3; ++j) c.matrix[i][j] = i == j ? 1.0f : 0.0f;
  }
  return c;
}

void ApplyCalibration(const AccelCalibration& c, const float raw[3], float out[3]) {
  const float d[3] = {raw[0] - c.offset[0], raw[1] - c.offset[1], raw[2] - c.offset[2]};
  for (uint8_t i = 0; i < 3; ++i)
    out[i] = c.matrix[i][0] * d[0] + c.matrix[i][1] * d[1] + c.matrix[i][2] * d[2];
}

uint16_t Crc16(const uint8_t* data, uint8_t n) {
  uint16_t crc = 0xFFFF;
  for (uint8_t i = 0; i < n; ++i) {
    crc ^= (uint16_t)data[i] << 8;
    for (uint8_t b = 0; b < 8; ++b) crc = crc & 0x8000 ? (uint16_t)(crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

void EncodeCalibration(const AccelCalibration& c, uint8_t record[kCalibrationRecordSize]) {
  record[0] = kMagic0;
  record[1] = kMagic1;
  record[2] = kCalibrationVersion;
  memcpy(record + 3, c.offset, 12);
  memcpy(record + 15, c.matrix, 36);
  const uint16_t crc = Crc16(record, kCalibrationRecordSize - 2);
  record[kCalibrationRecordSize - 2] = (uint8_t)(crc >> 8);
  record[kCalibrationRecordSize - 1] = (uint8_t)(crc & 0xFF);
}

bool DecodeCalibration(const uint8_t record[kCalibrationRecordSize], AccelCalibration* c) {
  if (record[0] != kMagic0 || record[1] != kMagic1 || record[2] != kCalibrationVersion)
    return false;
  const uint16_t crc = Crc16(record, kCalibrationRecordSize - 2);
  if (record[kCalibrationRecordSize - 2] != (uint8_t)(crc >> 8) ||
      record[kCalibrationRecordSize - 1] != (uint8_t)(crc & 0xFF))
    return false;
  AccelCalibration read;
  memcpy(read.offset, record + 3, 12);
  memcpy(read.matrix, record + 15, 36);
  if (!Plausible(read)) return false;
  *c = read;
  return true;
}

// The calibration record and its two slots; see calibration.h.
#include "calibration.h"

#include <math.h>
#include <string.h>

namespace {

const uint8_t kMagic0 = 'G', kMagic1 = 'C';
// Beyond these no module needs correcting: the chip's zero-g offset is
// within +-0.08 g (twice the datasheet's typical), its scale within a few
// percent and its cross-axis within 2 %; its zero-rate offset within
// +-20 deg/s. Anything larger is a measurement gone wrong, not a sensor.
const float kMaxOffset = 0.25f;      // g
const float kMaxScaleError = 0.25f;  // of 1
const float kMaxCrossAxis = 0.15f;
const float kMaxGyroOffset = 25.0f;  // degrees per second

// Where the version-2 fields lie in the record.
const uint8_t kFlagsAt = 4, kAccelAt = 5, kGyroAt = 5 + 12 * 4;
const uint8_t kHasGyro = 0x01;
// And version 1's.
const uint8_t kOldAccelAt = 3;

float FloatAt(const uint8_t* record, uint8_t at) {
  float v;
  memcpy(&v, record + at, 4);
  return v;
}

// Whether the floats of an accelerometer calibration starting at `at` are
// those of a real module (NaN fails too).
bool PlausibleAccel(const uint8_t* record, uint8_t at) {
  for (uint8_t i = 0; i < 3; ++i) {
    if (!(fabsf(FloatAt(record, at + 4 * i)) <= kMaxOffset)) return false;
    for (uint8_t j = 0; j < 3; ++j) {
      const float v = FloatAt(record, at + 12 + 4 * (3 * i + j));
      const bool ok = i == j ? fabsf(v - 1.0f) <= kMaxScaleError : fabsf(v) <= kMaxCrossAxis;
      if (!ok) return false;
    }
  }
  return true;
}

bool CrcRight(const uint8_t* record, uint8_t size) {
  const uint16_t crc = Crc16(record, size - 2);
  return record[size - 2] == (uint8_t)(crc >> 8) && record[size - 1] == (uint8_t)(crc & 0xFF);
}

// Whether `record` is a sound record, of either version; its sequence.
bool Check(const uint8_t* record, uint8_t* sequence) {
  if (record[0] != kMagic0 || record[1] != kMagic1) return false;
  if (record[2] == 1) {
    if (!CrcRight(record, kOldRecordSize) || !PlausibleAccel(record, kOldAccelAt)) return false;
    *sequence = 0;
    return true;
  }
  if (record[2] != kCalibrationVersion || !CrcRight(record, kCalibrationRecordSize) ||
      !PlausibleAccel(record, kAccelAt))
    return false;
  for (uint8_t i = 0; i < 3; ++i)
    if (!(fabsf(FloatAt(record, kGyroAt + 4 * i)) <= kMaxGyroOffset)) return false;
  *sequence = record[3];
  return true;
}

// Whether sequence `a` is newer than `b`: one store apart, across the wrap.
bool Newer(uint8_t a, uint8_t b) { return (int8_t)(a - b) > 0; }

void ReadSlot(EepromRead read, uint8_t slot, uint8_t record[kCalibrationRecordSize]) {
  for (uint8_t i = 0; i < kCalibrationRecordSize; ++i)
    record[i] = read((uint16_t)(kSlotAddress[slot] + i));
}

// The slot in force and its sequence; -1 when neither holds a record.
// `record` is room to read the slots into (the caller's: the AVR's stack
// is small).
int8_t SlotInForce(EepromRead read, uint8_t record[kCalibrationRecordSize], uint8_t* sequence) {
  int8_t in_force = -1;
  for (uint8_t slot = 0; slot < 2; ++slot) {
    ReadSlot(read, slot, record);
    uint8_t s;
    if (!Check(record, &s)) continue;
    if (in_force < 0 || Newer(s, *sequence)) {
      in_force = (int8_t)slot;
      *sequence = s;
    }
  }
  return in_force;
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

BoardCalibration NoBoardCalibration() {
  BoardCalibration c;
  c.accel = NoCalibration();
  c.has_gyro = false;
  for (uint8_t i = 0; i < 3; ++i) c.gyro_offset[i] = 0.0f;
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

void EncodeCalibration(const BoardCalibration& c, uint8_t sequence,
                       uint8_t record[kCalibrationRecordSize]) {
  record[0] = kMagic0;
  record[1] = kMagic1;
  record[2] = kCalibrationVersion;
  record[3] = sequence;
  record[kFlagsAt] = c.has_gyro ? kHasGyro : 0;
  memcpy(record + kAccelAt, c.accel.offset, 12);
  memcpy(record + kAccelAt + 12, c.accel.matrix, 36);
  float gyro[3] = {0.0f, 0.0f, 0.0f};
  if (c.has_gyro) memcpy(gyro, c.gyro_offset, 12);
  memcpy(record + kGyroAt, gyro, 12);
  const uint16_t crc = Crc16(record, kCalibrationRecordSize - 2);
  record[kCalibrationRecordSize - 2] = (uint8_t)(crc >> 8);
  record[kCalibrationRecordSize - 1] = (uint8_t)(crc & 0xFF);
}

bool DecodeCalibration(const uint8_t record[kCalibrationRecordSize], BoardCalibration* c,
                       uint8_t* sequence) {
  // Checked whole first, so that `c` is written only for a sound record
  // (and straight away: no copy on the AVR's small stack).
  if (!Check(record, sequence)) return false;
  const uint8_t at = record[2] == 1 ? kOldAccelAt : kAccelAt;
  memcpy(c->accel.offset, record + at, 12);
  memcpy(c->accel.matrix, record + at + 12, 36);
  c->has_gyro = record[2] != 1 && (record[kFlagsAt] & kHasGyro) != 0;
  for (uint8_t i = 0; i < 3; ++i) c->gyro_offset[i] = 0.0f;
  if (c->has_gyro) memcpy(c->gyro_offset, record + kGyroAt, 12);
  return true;
}

bool StorableRecord(const uint8_t record[kCalibrationRecordSize]) {
  uint8_t sequence;
  return record[2] == kCalibrationVersion && Check(record, &sequence);
}

int8_t LoadStored(EepromRead read, BoardCalibration* c, uint8_t* sequence) {
  *c = NoBoardCalibration();
  uint8_t record[kCalibrationRecordSize];
  const int8_t slot = SlotInForce(read, record, sequence);
  if (slot < 0) return -1;
  ReadSlot(read, (uint8_t)slot, record);
  DecodeCalibration(record, c, sequence);
  return slot;
}

void PrepareStore(EepromRead read, uint8_t record[kCalibrationRecordSize], uint16_t* address) {
  uint8_t room[kCalibrationRecordSize];
  uint8_t s = 0;
  const int8_t slot = SlotInForce(read, room, &s);
  record[3] = slot < 0 ? 1 : (uint8_t)(s + 1);
  const uint16_t crc = Crc16(record, kCalibrationRecordSize - 2);
  record[kCalibrationRecordSize - 2] = (uint8_t)(crc >> 8);
  record[kCalibrationRecordSize - 1] = (uint8_t)(crc & 0xFF);
  *address = kSlotAddress[slot == 0 ? 1 : 0];
}

void StoreWrite(const uint8_t record[kCalibrationRecordSize], uint8_t step, uint8_t* offset,
                uint8_t* value) {
  if (step == 0) {
    *offset = 0;
    *value = 0xFF;
  } else if (step < kCalibrationRecordSize) {
    *offset = step;
    *value = record[step];
  } else {
    *offset = 0;
    *value = record[0];
  }
}

void EraseOrder(EepromRead read, uint16_t address[2]) {
  uint8_t room[kCalibrationRecordSize];
  uint8_t s = 0;
  const int8_t slot = SlotInForce(read, room, &s);
  const uint8_t newer = slot < 0 ? 1 : (uint8_t)slot;
  address[0] = kSlotAddress[1 - newer];
  address[1] = kSlotAddress[newer];
}

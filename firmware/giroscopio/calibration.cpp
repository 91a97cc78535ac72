// The calibration record and its two slots; see calibration.h.
#include "calibration.h"

#include <math.h>
#include <string.h>

namespace {

const uint8_t kMagic0 = 'G', kMagic1 = 'C';
// Beyond these no module needs correcting: the chip's zero-g offset is
// within +-0.08 g (twice the datasheet's typical), its scale within a few
// percent and its cross-axis within 2 %; its zero-rate offset within
// +-20 deg/s (kMaxGyroOffset). Anything larger is a measurement gone wrong, not a sensor.
const float kMaxOffset = 0.25f;      // g
const float kMaxScaleError = 0.25f;  // of 1
const float kMaxCrossAxis = 0.15f;

// Where the version-2 fields lie in the record.
const uint8_t kFlagsAt = 4, kAccelAt = 5, kGyroAt = 5 + 12 * 4;
const uint8_t kHasGyro = 0x01, kHasGyroMatrix = 0x02;
// And version 1's.
const uint8_t kOldAccelAt = 3;
// Version 3's numbers, from kAccelAt on: 24 of them, and what one unit is.
const uint8_t kNumbers = 24;
const uint8_t kGyroOffsetNumber = 12, kGyroMatrixNumber = 15;
const float kFineUnit = 1e-5f;  // g, or of 1
const float kRateUnit = 1e-3f;  // degrees per second

float FloatAt(const uint8_t* record, uint8_t at) {
  float v;
  memcpy(&v, record + at, 4);
  return v;
}

// The n-th number of a version-3 record, in its field's unit.
float NumberAt(const uint8_t* record, uint8_t n) {
  const uint8_t* b = record + kAccelAt + 2 * n;
  const int16_t v = (int16_t)(b[0] | (uint16_t)b[1] << 8);
  return v * (n >= kGyroOffsetNumber && n < kGyroMatrixNumber ? kRateUnit : kFineUnit);
}

void PutNumber(uint8_t* record, uint8_t n, float v) {
  const float unit = n >= kGyroOffsetNumber && n < kGyroMatrixNumber ? kRateUnit : kFineUnit;
  float q = v / unit;
  int16_t i;
  if (!(q == q)) {
    i = -32768;  // NaN: no module reads that
  } else {
    q = q > 32767.0f ? 32767.0f : q < -32767.0f ? -32767.0f : q;
    i = (int16_t)(q < 0 ? q - 0.5f : q + 0.5f);
  }
  record[kAccelAt + 2 * n] = (uint8_t)((uint16_t)i & 0xFF);
  record[kAccelAt + 2 * n + 1] = (uint8_t)((uint16_t)i >> 8);
}

// Whether an offset, and a matrix near the identity, are those of a real
// module (NaN fails too).
bool PlausibleOffset(float v, float most) { return fabsf(v) <= most; }
bool PlausibleMatrixTerm(float v, bool diagonal) {
  return diagonal ? fabsf(v - 1.0f) <= kMaxScaleError : fabsf(v) <= kMaxCrossAxis;
}

// The same for the floats of an accelerometer calibration starting at `at`
// (versions 1 and 2).
bool PlausibleAccel(const uint8_t* record, uint8_t at) {
  for (uint8_t i = 0; i < 3; ++i) {
    if (!PlausibleOffset(FloatAt(record, at + 4 * i), kMaxOffset)) return false;
    for (uint8_t j = 0; j < 3; ++j)
      if (!PlausibleMatrixTerm(FloatAt(record, at + 12 + 4 * (3 * i + j)), i == j)) return false;
  }
  return true;
}

// The same for every number of a version-3 record.
bool PlausibleNumbers(const uint8_t* record) {
  for (uint8_t n = 0; n < kNumbers; ++n) {
    const float v = NumberAt(record, n);
    bool ok;
    if (n < 3) {
      ok = PlausibleOffset(v, kMaxOffset);
    } else if (n < kGyroOffsetNumber) {
      ok = PlausibleMatrixTerm(v + ((n - 3) % 4 == 0 ? 1.0f : 0.0f), (n - 3) % 4 == 0);
    } else if (n < kGyroMatrixNumber) {
      ok = PlausibleOffset(v, kMaxGyroOffset);
    } else {
      ok = PlausibleMatrixTerm(v + ((n - 15) % 4 == 0 ? 1.0f : 0.0f), (n - 15) % 4 == 0);
    }
    if (!ok) return false;
  }
  return true;
}

bool CrcRight(const uint8_t* record, uint8_t size) {
  const uint16_t crc = Crc16(record, size - 2);
  return record[size - 2] == (uint8_t)(crc >> 8) && record[size - 1] == (uint8_t)(crc & 0xFF);
}

// Whether `record`, `room` bytes long, is a sound record of any version;
// its sequence.
bool Check(const uint8_t* record, uint8_t room, uint8_t* sequence) {
  if (room <= kRecordVersionAt || record[0] != kMagic0 || record[1] != kMagic1) return false;
  const uint8_t version = record[kRecordVersionAt];
  const uint8_t size = RecordSize(version);
  if (size == 0 || size > room || !CrcRight(record, size)) return false;
  if (version == 1) {
    if (!PlausibleAccel(record, kOldAccelAt)) return false;
    *sequence = 0;
    return true;
  }
  if (version == 2) {
    if (!PlausibleAccel(record, kAccelAt)) return false;
    for (uint8_t i = 0; i < 3; ++i)
      if (!PlausibleOffset(FloatAt(record, kGyroAt + 4 * i), kMaxGyroOffset)) return false;
  } else if (!PlausibleNumbers(record)) {
    return false;
  }
  *sequence = record[kRecordSequenceAt];
  return true;
}

// Whether sequence `a` is newer than `b`: one store apart, across the wrap.
bool Newer(uint8_t a, uint8_t b) { return (int8_t)(a - b) > 0; }

void ReadSlot(EepromRead read, uint8_t slot, uint8_t record[kRecordRoom]) {
  for (uint8_t i = 0; i < kRecordRoom; ++i) record[i] = read((uint16_t)(kSlotAddress[slot] + i));
}

// The slot in force and its sequence; -1 when neither holds a record.
// `record` is room to read the slots into (the caller's: the AVR's stack
// is small).
int8_t SlotInForce(EepromRead read, uint8_t record[kRecordRoom], uint8_t* sequence) {
  int8_t in_force = -1;
  for (uint8_t slot = 0; slot < 2; ++slot) {
    ReadSlot(read, slot, record);
    uint8_t s;
    if (!Check(record, kRecordRoom, &s)) continue;
    if (in_force < 0 || Newer(s, *sequence)) {
      in_force = (int8_t)slot;
      *sequence = s;
    }
  }
  return in_force;
}

// NoBoardCalibration() in place: no copy on the AVR's small stack.
void SetNoCalibration(BoardCalibration* c) {
  c->has_gyro = false;
  c->has_gyro_matrix = false;
  for (uint8_t i = 0; i < 3; ++i) {
    c->accel.offset[i] = c->gyro_offset[i] = 0.0f;
    for (uint8_t j = 0; j < 3; ++j)
      c->accel.matrix[i][j] = c->gyro_matrix[i][j] = i == j ? 1.0f : 0.0f;
  }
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
  SetNoCalibration(&c);
  return c;
}

uint8_t RecordSize(uint8_t version) {
  return version == 1                     ? kOldRecordSize
         : version == 2                   ? kVersion2RecordSize
         : version == kCalibrationVersion ? kCalibrationRecordSize
                                          : 0;
}

void ApplyCalibration(const AccelCalibration& c, const float raw[3], float out[3]) {
  const float d[3] = {raw[0] - c.offset[0], raw[1] - c.offset[1], raw[2] - c.offset[2]};
  ApplyMatrix(c.matrix, d, out);
}

void ApplyMatrix(const float m[3][3], const float v[3], float out[3]) {
  for (uint8_t i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

uint16_t Crc16(const uint8_t* data, uint8_t n) {
  uint16_t crc = 0xFFFF;
  for (uint8_t i = 0; i < n; ++i) {
    crc ^= (uint16_t)data[i] << 8;
    for (uint8_t b = 0; b < 8; ++b) crc = crc & 0x8000 ? (uint16_t)(crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

void PutCrc(uint8_t* record, uint8_t size) {
  const uint16_t crc = Crc16(record, size - 2);
  record[size - 2] = (uint8_t)(crc >> 8);
  record[size - 1] = (uint8_t)(crc & 0xFF);
}

void EncodeCalibration(const BoardCalibration& c, uint8_t sequence,
                       uint8_t record[kCalibrationRecordSize]) {
  record[0] = kMagic0;
  record[1] = kMagic1;
  record[kRecordVersionAt] = kCalibrationVersion;
  record[kRecordSequenceAt] = sequence;
  record[kFlagsAt] = (c.has_gyro ? kHasGyro : 0) | (c.has_gyro_matrix ? kHasGyroMatrix : 0);
  for (uint8_t i = 0; i < 3; ++i) {
    PutNumber(record, i, c.accel.offset[i]);
    PutNumber(record, kGyroOffsetNumber + i, c.has_gyro ? c.gyro_offset[i] : 0.0f);
    for (uint8_t j = 0; j < 3; ++j) {
      const float identity = i == j ? 1.0f : 0.0f;
      PutNumber(record, 3 + 3 * i + j, c.accel.matrix[i][j] - identity);
      PutNumber(record, kGyroMatrixNumber + 3 * i + j,
                c.has_gyro_matrix ? c.gyro_matrix[i][j] - identity : 0.0f);
    }
  }
  PutCrc(record, kCalibrationRecordSize);
}

bool DecodeCalibration(const uint8_t* record, uint8_t size, BoardCalibration* c,
                       uint8_t* sequence) {
  // Checked whole first, so that `c` is written only for a sound record
  // (and straight away: no copy on the AVR's small stack).
  if (!Check(record, size, sequence)) return false;
  SetNoCalibration(c);
  const uint8_t version = record[kRecordVersionAt];
  if (version != kCalibrationVersion) {
    const uint8_t at = version == 1 ? kOldAccelAt : kAccelAt;
    memcpy(c->accel.offset, record + at, 12);
    memcpy(c->accel.matrix, record + at + 12, 36);
    c->has_gyro = version != 1 && (record[kFlagsAt] & kHasGyro) != 0;
    if (c->has_gyro) memcpy(c->gyro_offset, record + kGyroAt, 12);
    return true;
  }
  c->has_gyro = (record[kFlagsAt] & kHasGyro) != 0;
  c->has_gyro_matrix = (record[kFlagsAt] & kHasGyroMatrix) != 0;
  for (uint8_t i = 0; i < 3; ++i) {
    c->accel.offset[i] = NumberAt(record, i);
    if (c->has_gyro) c->gyro_offset[i] = NumberAt(record, kGyroOffsetNumber + i);
    for (uint8_t j = 0; j < 3; ++j) {
      c->accel.matrix[i][j] += NumberAt(record, 3 + 3 * i + j);
      if (c->has_gyro_matrix)
        c->gyro_matrix[i][j] += NumberAt(record, kGyroMatrixNumber + 3 * i + j);
    }
  }
  return true;
}

bool StorableRecord(const uint8_t record[kCalibrationRecordSize]) {
  uint8_t sequence;
  return record[kRecordVersionAt] == kCalibrationVersion &&
         Check(record, kCalibrationRecordSize, &sequence);
}

bool AsStored(const BoardCalibration& c, BoardCalibration* stored) {
  uint8_t record[kCalibrationRecordSize];
  uint8_t sequence;
  EncodeCalibration(c, 0, record);
  return DecodeCalibration(record, sizeof record, stored, &sequence);
}

bool SameAsStored(const BoardCalibration& a, const BoardCalibration& b) {
  uint8_t x[kCalibrationRecordSize], y[kCalibrationRecordSize];
  EncodeCalibration(a, 0, x);
  EncodeCalibration(b, 0, y);
  return memcmp(x, y, sizeof x) == 0;
}

int8_t LoadStored(EepromRead read, BoardCalibration* c, uint8_t* sequence) {
  SetNoCalibration(c);
  uint8_t record[kRecordRoom];
  const int8_t slot = SlotInForce(read, record, sequence);
  if (slot < 0) return -1;
  ReadSlot(read, (uint8_t)slot, record);
  DecodeCalibration(record, kRecordRoom, c, sequence);
  return slot;
}

void PrepareStore(EepromRead read, uint8_t record[kCalibrationRecordSize], uint16_t* address) {
  uint8_t room[kRecordRoom];
  uint8_t s = 0;
  const int8_t slot = SlotInForce(read, room, &s);
  record[kRecordSequenceAt] = slot < 0 ? 1 : (uint8_t)(s + 1);
  PutCrc(record, kCalibrationRecordSize);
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
  uint8_t room[kRecordRoom];
  uint8_t s = 0;
  const int8_t slot = SlotInForce(read, room, &s);
  const uint8_t newer = slot < 0 ? 1 : (uint8_t)slot;
  address[0] = kSlotAddress[1 - newer];
  address[1] = kSlotAddress[newer];
}

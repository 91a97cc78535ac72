// The board's calibration as it keeps it in EEPROM: the accelerometer's
// offset and 3x3 matrix (scale and cross-axis), so that
//   corrected = matrix * (raw - offset)     (all in g)
// the gyro's offset measured while the board lay still (degrees per
// second), and the gyro's 3x3 matrix (scale and cross-axis), so that
//   rate = gyro matrix * (raw - gyro offset). The record carries a magic word, a version, a
//   sequence number
// and a CRC-16: an erased EEPROM (all 0xFF), a damaged or foreign record,
// or values no real module could need all mean "no calibration", never
// garbage. Two slots hold the record, the newer in force: a store writes
// the other, so a power loss at any byte of it leaves the old record or
// the new one in force. Plain C++, shared by the firmware and the
// calibration tool on the PC.
#ifndef GIROSCOPIO_CALIBRATION_H
#define GIROSCOPIO_CALIBRATION_H

#include <stdint.h>

struct AccelCalibration {
  float offset[3];     // g, what each axis reads with no gravity on it
  float matrix[3][3];  // dimensionless, near the identity
};

struct BoardCalibration {
  AccelCalibration accel;
  // Whether the gyro's offset was measured (not in a version-1 record).
  bool has_gyro;
  float gyro_offset[3];  // degrees per second
  // Whether the gyro's matrix was measured (only in a version-3 record);
  // the identity when not.
  bool has_gyro_matrix;
  float gyro_matrix[3][3];  // dimensionless, near the identity
};

// Record layout (version 3): 'G' 'C', version, sequence, flags (bit 0: the
// gyro's offset is known, bit 1: its matrix), then signed 16-bit numbers,
// little-endian: the accelerometer's offset[3] in 1/100000 g, its matrix
// less the identity, row by row, in 1/100000, the gyro's offset[3] in
// 1/1000 degree per second and its matrix less the identity in 1/100000;
// then the CRC-16 of all the bytes before it, high byte first. (Far finer
// than any module needs, and small enough that the record fits the
// board's RAM next to its command line.) Version 2 held the accelerometer
// and the gyro's offset as floats (IEEE single, little-endian as both the
// AVR and a PC store them) and no gyro matrix: 'G' 'C' 2, sequence, flags,
// offset[3], matrix, gyro offset[3], CRC. Version 1, as older tools stored
// it at address 0, had no sequence and no gyro: 'G' 'C' 1, offset, matrix,
// CRC. Records of every version are read; only version 3 is written.
const uint8_t kCalibrationVersion = 3;
// Where the version lies in a record of any version, and the sequence in
// one of version 2 or 3.
const uint8_t kRecordVersionAt = 2;
const uint8_t kRecordSequenceAt = 3;
const uint8_t kCalibrationRecordSize = 5 + 24 * 2 + 2;
const uint8_t kVersion2RecordSize = 5 + 15 * 4 + 2;
const uint8_t kOldRecordSize = 3 + 12 * 4 + 2;
// Room for a record of any version, as read from EEPROM.
const uint8_t kRecordRoom = kVersion2RecordSize;

// How long a record of version `version` is; 0 for none known.
uint8_t RecordSize(uint8_t version);
// Where the two slots start in EEPROM (the first is where version 1 lay).
const uint16_t kSlotAddress[2] = {0, 128};

// The calibration that changes nothing, with no gyro offset.
AccelCalibration NoCalibration();
BoardCalibration NoBoardCalibration();

// corrected = matrix * (raw - offset), in g.
void ApplyCalibration(const AccelCalibration& c, const float raw[3], float out[3]);
// out = m * v.
void ApplyMatrix(const float m[3][3], const float v[3], float out[3]);

// Values beyond what the record holds are stored as its nearest; NaN as
// a value no real module has, so that the record is refused.
void EncodeCalibration(const BoardCalibration& c, uint8_t sequence,
                       uint8_t record[kCalibrationRecordSize]);
// False when the record is not a calibration (of version 3, 2 or 1) with a
// right checksum and plausible values; `c` and `sequence` are then left
// alone. A version-1 record has sequence 0 and no gyro. `record` holds
// `size` bytes, of which as many as its version needs are read (a record
// that needs more is none).
bool DecodeCalibration(const uint8_t* record, uint8_t size, BoardCalibration* c, uint8_t* sequence);

// Reads one byte of EEPROM: the firmware's, or a test's fake.
typedef uint8_t (*EepromRead)(uint16_t address);

// The slot in force (0 or 1; -1: none) and its calibration, which `c`
// gets (NoBoardCalibration() when none), and its sequence.
int8_t LoadStored(EepromRead read, BoardCalibration* c, uint8_t* sequence);

// Whether `record` is one to store: sound, and of this version.
bool StorableRecord(const uint8_t record[kCalibrationRecordSize]);

// A store of `record` (a storable one): gives it the next sequence (and
// its checksum again) and the slot to write it to, `address`, the one not
// in force; written in the order StoreWrite() gives.
void PrepareStore(EepromRead read, uint8_t record[kCalibrationRecordSize], uint16_t* address);

// The writes of a store, step 0 to kStoreSteps - 1: the byte at `offset`
// from the slot's start gets `value`. The magic's first byte is erased
// first and written last, so that while the other bytes change the slot
// holds no record at all (a checksum alone would let one torn mixture in
// 65536 through).
const uint8_t kStoreSteps = kCalibrationRecordSize + 1;
void StoreWrite(const uint8_t record[kCalibrationRecordSize], uint8_t step, uint8_t* offset,
                uint8_t* value);

// Erasing: the addresses whose byte is set to 0xFF, in this order (the
// older slot's magic first, then the one in force), so that a power loss
// between them leaves the calibration in force, not an older one.
void EraseOrder(EepromRead read, uint16_t address[2]);

// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF).
uint16_t Crc16(const uint8_t* data, uint8_t n);
// A record's tail, of any version: the CRC-16 of its first `size` - 2
// bytes in its last two, high byte first. PutCrc() writes it.
void PutCrc(uint8_t* record, uint8_t size);

// Beyond this no gyro has a zero-rate offset, degrees per second (the
// chip's is within +-20 in its datasheet; 25 leaves a margin): a record
// holding more is refused, and a steady rate beyond it is a turn.
const float kMaxGyroOffset = 25.0f;

// Whether `a` and `b` are the same calibration as a record holds it: to
// its steps (1/100000 g or of 1, 1/1000 degree per second), the fields a
// record leaves out left out.
bool SameAsStored(const BoardCalibration& a, const BoardCalibration& b);
// `c` as the board will hold it once stored: encoded and read back. False
// (`stored` left alone) when the record would be refused.
bool AsStored(const BoardCalibration& c, BoardCalibration* stored);

#endif  // GIROSCOPIO_CALIBRATION_H

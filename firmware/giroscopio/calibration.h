// The accelerometer's calibration as the board keeps it in EEPROM: an
// offset and a 3x3 matrix (scale and cross-axis), so that
//   corrected = matrix * (raw - offset)     (all in g)
// The record carries a magic word, a version and a CRC-16: an erased
// EEPROM (all 0xFF), a damaged or foreign record, or values no real module
// could need all mean "no calibration", never garbage. Plain C++, shared
// by the firmware and the calibration tool on the PC.
#ifndef GIROSCOPIO_CALIBRATION_H
#define GIROSCOPIO_CALIBRATION_H

#include <stdint.h>

struct AccelCalibration {
  float offset[3];     // g, what each axis reads with no gravity on it
  float matrix[3][3];  // dimensionless, near the identity
};

// Record layout: 'G' 'C', version, offset[3], matrix row by row (floats,
// IEEE single, little-endian as both the AVR and a PC store them), CRC-16
// of all the bytes before it, high byte first.
const uint8_t kCalibrationVersion = 1;
const uint8_t kCalibrationRecordSize = 3 + 12 * 4 + 2;

// The calibration that changes nothing.
AccelCalibration NoCalibration();

// corrected = matrix * (raw - offset), in g.
void ApplyCalibration(const AccelCalibration& c, const float raw[3], float out[3]);

void EncodeCalibration(const AccelCalibration& c, uint8_t record[kCalibrationRecordSize]);
// False when the record is not a calibration of this version with a right
// checksum and plausible values; `c` is then left alone.
bool DecodeCalibration(const uint8_t record[kCalibrationRecordSize], AccelCalibration* c);

// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF).
uint16_t Crc16(const uint8_t* data, uint8_t n);

#endif  // GIROSCOPIO_CALIBRATION_H

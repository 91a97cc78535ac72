// Calibrations and records the firmware's tests and the benches share: a
// typical module's calibration, and records of the older versions the
// board still reads, built byte by byte as those tools wrote them.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/giroscopio/calibration.h"

// The simulated typical module's calibration (nano_sim --sensor typical,
// SensorTerms::TypicalModule()): its offsets, and the matrices that undo
// its accelerometer's and its gyro's scale and cross-axis errors.
BoardCalibration TypicalCalibration();

// That module's gyro: raw = error * rate + offset.
void TypicalGyroError(double m[3][3]);

// A record of the second version: floats, and the gyro's offset.
std::vector<uint8_t> Version2Record(const BoardCalibration& c, uint8_t sequence);
// A record of the first version, as older tools stored it at address 0.
std::vector<uint8_t> OldRecord(const AccelCalibration& c);

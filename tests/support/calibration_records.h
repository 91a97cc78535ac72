// Calibrations and records the firmware's tests and the benches share: a
// typical module's calibration, and records of the older versions the
// board still reads, built byte by byte as those tools wrote them.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/giroscopio/calibration.h"

// A typical module's calibration: its offsets (the simulated typical
// module's, nano_sim --sensor typical, to a few tenths), scales and
// cross-axis of a few per cent, and the matrix that undoes its gyro's
// errors (TypicalGyroError()).
BoardCalibration TypicalCalibration();

// The typical module's gyro: raw = error * rate + offset, its scales 3 %
// off and its cross-axis 2 % (X takes +Y and -Z, Y takes -X and +Z, Z
// takes +X and -Y), as the simulated typical module has them.
void TypicalGyroError(double m[3][3]);

// A record of the second version: floats, and the gyro's offset.
std::vector<uint8_t> Version2Record(const BoardCalibration& c, uint8_t sequence);
// A record of the first version, as older tools stored it at address 0.
std::vector<uint8_t> OldRecord(const AccelCalibration& c);

// The simulated Nano's truth log, as the tests read it back: at each read of
// the sensor, the true attitude beside what the firmware last printed.
#pragma once

#include <string>
#include <vector>

// One line of the log: simulated time (s), true pitch and roll (degrees),
// printed pitch and roll (degrees; NaN before the first line), lines
// printed so far.
struct TruthRow {
  double t, pitch, roll, printed_pitch, printed_roll;
  long lines;
};

// The rows of the log at `path`, up to the first line that is not a row;
// comment lines (#) are skipped.
std::vector<TruthRow> ReadTruth(const std::string& path);

// A fault of the simulated Nano's sensor as a test of the firmware gives
// it: its name, the options that make it, and the simulated seconds from
// and to which no sensor is worth reading.
struct SensorFault {
  const char* name;
  std::vector<std::string> options;
  double from, to;
};

// The lines printed by simulated time `t`: as the last row up to it says
// (0 before the first row).
long LinesBy(const std::vector<TruthRow>& rows, double t);

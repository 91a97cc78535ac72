// The gyro's scale and cross-axis from the turns between the still poses:
// the board streams every line's reading while the user moves it from one
// pose to the next, and the gravity measured still before a turn, turned
// by the gyro's rates through a candidate matrix, must land on the gravity
// measured still after it. Any turn serves (a rough one by hand, about any
// axis, at any pace within the gyro's range); nine of them, in the many
// directions the poses take, fix the nine terms. Pure, so it is tested
// without a board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/giroscopio/calibration.h"
#include "firmware/giroscopio/command.h"

// One line's reading as the board sends it for MUESTREAR: its number
// (counting on from one to the next, modulo 256) and the means of its
// readings, in the sensor's counts.
struct Sample {
  uint8_t number;
  int16_t accel[3];
  int16_t gyro[3];
};

// Reads the words after "MUESTRA": the number and six values in hex.
bool ParseSample(const std::string& words, Sample* out);

// The board's pace and scales are the protocol's (command.h): a sample a
// line, kLineSeconds apart, in counts of kCountsPerG and kCountsPerDps. A
// still pose's stretch of samples is the last MEDIR's, kLinesPerMeasure.

// The fit: `samples` as they came, `still_ends[k]` the number of samples
// that had come when the k-th still pose (in the order measured) was done
// (its kLinesPerMeasure before are the board lying still), and the
// calibration so far: the accelerometer's, fitted, and the gyro's offset
// (degrees per second; the still poses' mean, as MEDIR measured them).
// `matrix` gets the gyro's correction (rate = matrix * (raw - offset)), and
// `residuals` each turn's error after the fit, in degrees (between the
// gravity turned by the gyro and the one measured), NaN for a turn that
// cannot be used (a lost sample, the gyro beyond its range).
struct TurnFit {
  float matrix[3][3];
  std::vector<double> residuals;
  int used = 0;  // the turns the fit rests on
};

// The fewest usable turns for a fit, and the largest error of a turn in a
// sound one, degrees (a pose that moved, a knock during a turn).
constexpr int kMinTurns = 6;
constexpr double kMaxTurnError = 1.0;

// False when fewer than kMinTurns turns can be used, or the fit fails.
bool FitTurns(const std::vector<Sample>& samples, const std::vector<size_t>& still_ends,
              const BoardCalibration& board, TurnFit* out);

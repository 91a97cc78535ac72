// Whether the board lay still for a pose, from the board's one-second
// measurements (the MEDIR command): the gyro says whether it turned, the
// accelerometer's spread how much the bench shakes. A shaking bench is no
// reason to refuse: the seconds are averaged until the mean is good
// enough, up to a bound. Pure, so it is tested without a board.
#pragma once

#include <string>

#include "firmware/giroscopio/command.h"

// One second's measurement as the board answers it:
// "ax ay az gx gy gz spread range".
struct Second {
  double accel[3];    // mean, g, uncorrected
  double gyro[3];     // mean, degrees per second, uncorrected
  double spread;      // the accelerometer's largest standard deviation over the second's lines, g
  double gyro_range;  // the gyro's largest range (max - min) over the second, degrees per second
};

// Reads the words after "MEDIDO"; false when they are not eight numbers.
bool ParseSecond(const std::string& words, Second* out);

// A gyro that moves by more than this over a second is a board being
// turned (vibration shakes the accelerometer, hardly the gyro).
constexpr double kMaxGyroRange = 2.0;  // degrees per second
// The standard error of the mean aimed at, and the most accepted after the
// longest wait, in g (a thousandth of a g is 0.06 degree).
constexpr double kGoodError = 0.001;
constexpr double kWorstError = 0.003;
constexpr int kMaxSeconds = 12;

// The seconds of one pose, averaged.
class PoseMeasure {
 public:
  enum Verdict {
    kMore,     // still, but shaking: another second
    kDone,     // the mean is good
    kTurned,   // the board turned: start the pose again
    kShaking,  // still shaking too much after kMaxSeconds
  };

  // Takes the next second. After kTurned or kShaking the pose starts over.
  Verdict Add(const Second& s);

  int seconds() const { return n_; }
  // The means so far, g and degrees per second.
  void Mean(double accel[3], double gyro[3]) const;
  // The standard error of the accelerometer's mean so far, g.
  double Error() const;
  // What the last refused second or pose measured: the gyro's range
  // (degrees per second) and the accelerometer's spread (g).
  double last_range() const { return last_range_; }
  double last_spread() const { return last_spread_; }

 private:
  void Clear();

  int n_ = 0;
  double accel_[3] = {0, 0, 0}, gyro_[3] = {0, 0, 0};
  double spread_sq_ = 0;  // the sum of the seconds' squared spreads
  double last_range_ = 0, last_spread_ = 0;
};

// A board turning steadily and slowly (on a turntable, or a hand drifting)
// shows no spread within a second, and its rate looks like the gyro's
// offset. But the offset is the chip's, the same in every pose: the
// noise of a second's mean is some 0.005 degree per second, the pull of
// gravity on the gyro at most 0.1 degree per second per g (0.2 between
// two poses), and the drift with temperature 0.16 per degree Celsius, a
// few tenths while the board warms up in a calibration. A pose whose gyro
// mean lies further than this from the poses' median is one in which the
// board turned.
constexpr double kMaxGyroDeparture = 1.0;  // degrees per second

// Of the `n` poses' gyro means (degrees per second), the one furthest from
// their median, axis by axis, when further than kMaxGyroDeparture; -1
// when none is (or there are fewer than three poses to compare).
// `departure` gets how far it lies, degrees per second.
int TurningPose(const double (*gyro)[3], int n, double* departure);

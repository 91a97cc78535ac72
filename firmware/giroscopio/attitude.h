// Pitch and roll of the board from the MPU-6050's raw readings: a
// complementary filter that follows the gyro over short times and the
// accelerometer's gravity over long ones, so the angles are smooth (the
// accelerometer alone jitters with every touch) and do not drift (the gyro
// alone does). Plain C++ with no Arduino header, so it also builds on a PC.
//
// Axes, with the board flat and its nose pointing forward: X towards the
// nose, Y to the left, Z up (the X and Y arrows printed on a GY-521 module).
// Pitch is positive nose up, roll positive when the right side goes down;
// so pitch negative = nose down, roll negative = tilt to the left.
#ifndef GIROSCOPIO_ATTITUDE_H
#define GIROSCOPIO_ATTITUDE_H

#include <stdint.h>

// One reading of the sensor as it comes off the bus: accelerometer at
// +-2 g (16384 per g) and gyro at +-250 deg/s (131 per deg/s), both in the
// sensor's own axes.
struct RawSample {
  int16_t ax, ay, az;
  int16_t gx, gy, gz;
};

class Attitude {
 public:
  // `dt` is the time between samples in seconds; `tau` is the filter's time
  // constant: how long the gyro is trusted before gravity pulls it back.
  Attitude(float dt, float tau);

  // Forgets everything, as after the sensor (re)appears.
  void Reset();

  // Takes one sample. Returns whether pitch() and roll() hold an attitude:
  // false until a sample with a plausible gravity vector has arrived (a
  // sensor that has just woken up reads all zeros for a moment).
  bool Update(const RawSample& s);

  float pitch() const { return pitch_; }
  float roll() const { return roll_; }

  // Whether the gyro's zero-rate offset is known: it is learnt from the
  // first half second in which the board is held still. Until then only
  // gravity is followed (smoothed), which is exact while the board is still.
  bool gyro_calibrated() const { return calibrated_; }

 private:
  void LearnGyroOffset(const RawSample& s, float acc_pitch, float acc_roll);

  float dt_;
  float k_;  // share of the accelerometer's angle in each step
  bool started_;
  float pitch_, roll_;

  bool calibrated_;
  float offset_[3];
  // The window of still samples being summed up.
  uint8_t count_;
  int32_t sum_[3];
  int16_t min_[3], max_[3];
  float first_pitch_, first_roll_;
};

#endif  // GIROSCOPIO_ATTITUDE_H

// Pitch and roll of the board from the MPU-6050's readings: the direction
// of "up" in the board's own axes, turned by the gyro from one sample to
// the next and pulled towards the accelerometer's gravity (a Mahony-style
// filter). The pull is proportional (so the angles neither jitter with
// every touch nor drift) and integral (so the gyro's offset keeps being
// learnt while the board runs, and a wrong start-up offset fades). Plain
// C++ with no Arduino header, so it also builds on a PC.
//
// Axes, with the board flat and its nose pointing forward: X towards the
// nose, Y to the left, Z up (the X and Y arrows printed on a GY-521 module).
// Pitch is positive nose up, roll positive when the right side goes down;
// so pitch negative = nose down, roll negative = tilt to the left.
#ifndef GIROSCOPIO_ATTITUDE_H
#define GIROSCOPIO_ATTITUDE_H

#include <stdint.h>

// One reading of the sensor, already scaled and calibrated, in the
// sensor's own axes.
struct Reading {
  float accel[3];  // g; +1 on the axis pointing up when still
  float gyro[3];   // degrees per second, counter-clockwise about each axis
  // Degrees per second: the rate of the last of the sensor's samples that
  // make the reading (`gyro` is their mean), which the lead turns by: at a
  // sudden change of the turn the mean still holds the turn before.
  float gyro_now[3];
};

class Attitude {
 public:
  // `dt` is the time between readings in seconds. The angles are given
  // `lead` seconds ahead, turned on by the gyro's rate: readings reach the
  // filter late (the sensor's low-pass, the averaging of several readings),
  // so at `lead` = that delay a turning board's printed attitude is its
  // true one at the moment of printing instead of trailing it.
  explicit Attitude(float dt, float lead = 0.0f);

  // Forgets everything, the gyro's offset too.
  void Reset();
  // Starts from a gyro offset measured before, degrees per second: known
  // at once, so a board started while turning does not take the turn for
  // an offset, and from then on corrected only within the chip's drift of
  // it. Until Reset().
  void UseGyroOffset(const float offset[3]);
  // Forgets the attitude but keeps what is known of the gyro's offset: the
  // same sensor has come back after a loss of power.
  void Restart();

  // Takes one reading. Returns whether pitch() and roll() hold an
  // attitude: false until the mean of the first readings with a plausible
  // gravity vector (a fifth of a second's worth) has set it.
  bool Update(const Reading& r);

  // Degrees: pitch within -90...90, roll within (-180, 180]. Within a few
  // degrees of +-90 of pitch roll has no meaning (gravity lies along the
  // roll axis) and is held at its last value.
  float pitch() const { return pitch_; }
  float roll() const { return roll_; }

  // Whether the gyro's offset has been learnt: from the first half second
  // in which the gyro reads steadily. Until then only gravity is followed
  // (smoothed), which is exact while the board is still.
  bool gyro_known() const { return gyro_known_; }
  // The gyro's offset as known now, degrees per second.
  float gyro_offset(uint8_t axis) const { return offset_[axis]; }

 private:
  // The three stages of Update, in g (`up`, with its length `g`) and deg/s
  // (`gyro`): the first reading that can be gravity; the mean of the next
  // ones until the attitude has settled; then the attitude followed.
  bool Start(const float up[3], float g);
  bool Settle(const float gyro[3], const float up[3], bool gravity);
  void Follow(const float gyro[3], const float up[3], bool gravity);
  void LearnGyroOffset(const float gyro[3]);
  void FollowGyro(const float gyro[3], const float up[3], bool gravity);
  // The proportional and integral pull of the attitude and the gyro's
  // offset towards gravity (`up`, in g).
  void Pull(const float up[3]);
  void UpdateAngles();

  float dt_;
  float lead_;
  bool started_;
  uint8_t settled_;  // readings in the start-up mean so far
  float up_[3];      // unit vector, board axes
  float rate_[3];    // the gyro's rate now less its offset, radians per second
  float pitch_, roll_;

  bool gyro_known_;
  float offset_[3];  // degrees per second
  bool stored_;      // offset_ stays within kMaxDrift of stored_offset_
  float stored_offset_[3];
  // The window of steady gyro readings being summed up.
  uint8_t count_;
  float sum_[3], min_[3], max_[3];
};

#endif  // GIROSCOPIO_ATTITUDE_H

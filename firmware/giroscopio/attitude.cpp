// The gravity-vector filter and the gyro's offset; see attitude.h. Its
// vector helpers are its own, in float, rather than the calibration tool's
// (calibration/vec3.h, double): the Arduino IDE builds this folder alone.
#include "attitude.h"

#include <math.h>

#include "calibration.h"

namespace {

const float kDegPerRad = 57.2957795f;
// Proportional pull towards gravity, per second: a time constant of 0.4 s,
// long enough to smooth the accelerometer's noise and what is left of
// vibration, short enough that the gyro's scale and cross-axis errors (3 and
// 2 % on a typical module, not calibrated) stay within 2 degrees at 90 deg/s.
const float kProportional = 2.5f;
// Integral pull, per second squared: the gyro's offset follows gravity's
// slow disagreement with the gyro. With the proportional gain above this
// makes two real poles, the slower one about 4.5 s, so an offset learnt
// wrong by tens of degrees per second is forgotten well within 30 s.
const float kIntegral = 0.5f;
// A reading whose length is this far from 1 g is not gravity alone (the
// board is being shaken or falls): the gyro carries on alone through it.
const float kGravityTolerance = 0.25f;
// At start-up a reading must at least look like gravity (a sensor that has
// just woken reads all zeros for a moment).
const float kMinStartGravity = 0.5f;
// Steady means: each gyro axis moves less than 1 deg/s over the whole
// window of 25 readings (half a second at 50 Hz). Only the gyro is judged,
// so vibration (which shakes the accelerometer, not the gyro) does not
// keep the offset from being learnt. A window whose mean lies beyond the
// largest zero-rate offset a chip has (kMaxGyroOffset) is a steady turn,
// not an offset.
const float kSteadySpread = 1.0f;
const uint8_t kSteadyReadings = 25;
// How far the gyro's offset may drift from one measured at calibration,
// degrees per second: the chip's zero-rate offset moves by about 0.15
// deg/s per degree Celsius, so this is some twenty degrees of warming.
const float kMaxDrift = 3.0f;
// Roll is held beyond this pitch, in degrees.
const float kHoldRollBeyond = 85.0f;
// After a (re)start the attitude is the mean of this many readings (turned
// along by the gyro once its offset is known) before any is given: under
// vibration a single reading can be degrees off, and a line from it would
// be a wrong angle. 10 readings are a fifth of a second.
const uint8_t kSettleReadings = 10;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Scales `v` to length 1; false (and `v` untouched) when it is too short.
bool Normalize(float v[3]) {
  const float n = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n < 1e-6f) return false;
  for (uint8_t i = 0; i < 3; ++i) v[i] /= n;
  return true;
}

// out = a x b.
void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Turns `v` by the rotation `w` * `dt` (radians per second) as "up" turns
// seen from the board: up is fixed in the world, so in the board's axes it
// turns the other way, d(up)/dt = up x w.
void Turn(float v[3], const float w[3], float dt) {
  float d[3];
  Cross(v, w, d);
  for (uint8_t i = 0; i < 3; ++i) v[i] += d[i] * dt;
  Normalize(v);
}

}  // namespace

Attitude::Attitude(float dt, float lead) : dt_(dt), lead_(lead) { Reset(); }

void Attitude::Reset() {
  Restart();
  gyro_known_ = false;
  stored_ = false;
  count_ = 0;
  for (uint8_t i = 0; i < 3; ++i) offset_[i] = stored_offset_[i] = 0.0f;
}

void Attitude::UseGyroOffset(const float offset[3]) {
  gyro_known_ = true;
  stored_ = true;
  count_ = 0;
  for (uint8_t i = 0; i < 3; ++i) offset_[i] = stored_offset_[i] = offset[i];
}

void Attitude::Restart() {
  started_ = false;
  settled_ = 0;
  up_[0] = up_[1] = 0.0f;
  up_[2] = 1.0f;
  for (uint8_t i = 0; i < 3; ++i) rate_[i] = 0.0f;
  pitch_ = roll_ = 0.0f;
}

bool Attitude::Update(const Reading& r) {
  // Gravity is taken in g as read, not scaled to length 1: vibration that
  // shakes two axes together also changes the length, and dividing by it
  // would turn the shaking into a steady tilt (a quarter of a degree with
  // 0.1 g left on each axis). Unscaled, the shaking averages out.
  const float* up = r.accel;
  const float g = sqrtf(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
  const bool gravity = fabsf(g - 1.0f) <= kGravityTolerance;
  if (!started_) return Start(up, g);
  if (!gyro_known_) LearnGyroOffset(r.gyro);
  if (settled_ < kSettleReadings) return Settle(r.gyro, up, gravity);
  Follow(r.gyro, up, gravity);
  for (uint8_t i = 0; i < 3; ++i) rate_[i] = (r.gyro_now[i] - offset_[i]) / kDegPerRad;
  UpdateAngles();
  return true;
}

bool Attitude::Start(const float up[3], float g) {
  if (g < kMinStartGravity) return false;
  for (uint8_t i = 0; i < 3; ++i) up_[i] = up[i] / g;
  started_ = true;
  settled_ = 1;
  return false;
}

bool Attitude::Settle(const float gyro[3], const float up[3], bool gravity) {
  // The running mean of the readings so far, in the board's axes as they
  // are now (the gyro turns the mean along, once its offset is known).
  if (gyro_known_) {
    float w[3];
    for (uint8_t i = 0; i < 3; ++i) w[i] = (gyro[i] - offset_[i]) / kDegPerRad;
    Turn(up_, w, dt_);
  }
  if (!gravity) return false;
  ++settled_;
  const float k = 1.0f / settled_;
  for (uint8_t i = 0; i < 3; ++i) up_[i] += k * (up[i] - up_[i]);
  Normalize(up_);
  if (settled_ < kSettleReadings) return false;
  UpdateAngles();
  return true;
}

void Attitude::Follow(const float gyro[3], const float up[3], bool gravity) {
  if (gyro_known_) {
    FollowGyro(gyro, up, gravity);
    return;
  }
  if (!gravity) return;
  // Gravity alone, smoothed with the same time constant.
  const float k = kProportional * dt_;
  for (uint8_t i = 0; i < 3; ++i) up_[i] += k * (up[i] - up_[i]);
  Normalize(up_);
}

void Attitude::FollowGyro(const float gyro[3], const float up[3], bool gravity) {
  float w[3];  // radians per second
  for (uint8_t i = 0; i < 3; ++i) w[i] = (gyro[i] - offset_[i]) / kDegPerRad;
  // A reading is the mean of the samples over the time since the last one,
  // so its gravity is "up" halfway through that time, while its rate turns
  // "up" over all of it: gravity is compared halfway through the turn.
  // (Compared at its end, the gyro would be half a reading ahead of
  // gravity, and every reversal of a fast turn would leave an error of
  // rate x that time for the pull to take back: a degree at 90 deg/s.)
  Turn(up_, w, dt_ / 2);
  if (gravity) Pull(up);
  Turn(up_, w, dt_ / 2);
}

void Attitude::Pull(const float up[3]) {
  // How far, and about which axis, gravity says "up" is from where the
  // gyro has taken it.
  float e[3];
  Cross(up, up_, e);
  for (uint8_t i = 0; i < 3; ++i) {
    offset_[i] -= kIntegral * e[i] * dt_ * kDegPerRad;
    if (stored_)
      offset_[i] = Clamp(offset_[i], stored_offset_[i] - kMaxDrift, stored_offset_[i] + kMaxDrift);
    e[i] *= kProportional;
  }
  Turn(up_, e, dt_);
}

void Attitude::UpdateAngles() {
  float up[3] = {up_[0], up_[1], up_[2]};
  if (gyro_known_) Turn(up, rate_, lead_);
  const float side = sqrtf(up[1] * up[1] + up[2] * up[2]);
  pitch_ = Clamp(atan2f(up[0], side) * kDegPerRad, -90.0f, 90.0f);
  if (fabsf(pitch_) < kHoldRollBeyond) roll_ = atan2f(up[1], up[2]) * kDegPerRad;
}

void Attitude::LearnGyroOffset(const float gyro[3]) {
  bool steady = count_ > 0;
  for (uint8_t i = 0; steady && i < 3; ++i) {
    const float lo = gyro[i] < min_[i] ? gyro[i] : min_[i];
    const float hi = gyro[i] > max_[i] ? gyro[i] : max_[i];
    steady = hi - lo <= kSteadySpread;
  }
  if (!steady) {
    // The board turned (or this is the first reading): a new window starts.
    count_ = 0;
    for (uint8_t i = 0; i < 3; ++i) sum_[i] = 0.0f, min_[i] = max_[i] = gyro[i];
  }
  for (uint8_t i = 0; i < 3; ++i) {
    sum_[i] += gyro[i];
    if (gyro[i] < min_[i]) min_[i] = gyro[i];
    if (gyro[i] > max_[i]) max_[i] = gyro[i];
  }
  if (++count_ < kSteadyReadings) return;
  float mean[3];
  for (uint8_t i = 0; i < 3; ++i) {
    mean[i] = sum_[i] / count_;
    if (fabsf(mean[i]) > kMaxGyroOffset) {
      count_ = 0;  // a steady turn: wait for it to end
      return;
    }
  }
  for (uint8_t i = 0; i < 3; ++i) offset_[i] = mean[i];
  gyro_known_ = true;
}

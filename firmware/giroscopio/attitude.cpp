// The complementary filter and the gyro's offset; see attitude.h.
#include "attitude.h"

#include <math.h>

namespace {

const float kDegPerRad = 57.2957795f;
const float kCountsPerDps = 131.0f;
// A quarter of 1 g, squared, in accelerometer counts: below this the
// reading is not gravity (the sensor has just woken, or is falling).
const float kMinGravitySquared = 4096.0f * 4096.0f;
// Still means: the gyro moves less than 1 deg/s and the tilt less than
// 2 degrees over the whole window of 25 samples (half a second at 50 Hz).
const int16_t kStillGyroSpread = 131;
const float kStillTilt = 2.0f;
const uint8_t kStillSamples = 25;

// Brings an angle into (-180, 180].
float Wrap(float a) {
  while (a > 180.0f) a -= 360.0f;
  while (a <= -180.0f) a += 360.0f;
  return a;
}

}  // namespace

Attitude::Attitude(float dt, float tau) : dt_(dt), k_(dt / (tau + dt)) { Reset(); }

void Attitude::Reset() {
  started_ = false;
  pitch_ = roll_ = 0.0f;
  calibrated_ = false;
  count_ = 0;
  for (uint8_t i = 0; i < 3; ++i) offset_[i] = 0.0f;
}

bool Attitude::Update(const RawSample& s) {
  const float ax = s.ax, ay = s.ay, az = s.az;
  const bool gravity = ax * ax + ay * ay + az * az >= kMinGravitySquared;
  // Gravity seen by the sensor: with the nose up by p, X reads +sin p; with
  // the right side down by r, Y reads +sin r (times cos p).
  const float acc_pitch = atan2f(ax, sqrtf(ay * ay + az * az)) * kDegPerRad;
  const float acc_roll = atan2f(ay, az) * kDegPerRad;
  if (!started_) {
    if (!gravity) return false;
    // Start from gravity itself, so a board held still is right at once
    // rather than after the filter has caught up.
    pitch_ = acc_pitch;
    roll_ = acc_roll;
    started_ = true;
  }
  if (!calibrated_ && gravity) LearnGyroOffset(s, acc_pitch, acc_roll);

  if (calibrated_) {
    const float gx = (s.gx - offset_[0]) / kCountsPerDps;
    const float gy = (s.gy - offset_[1]) / kCountsPerDps;
    const float gz = (s.gz - offset_[2]) / kCountsPerDps;
    // Euler angle rates from the body rates. Turning about +Y (to the left)
    // lowers the nose, hence the minus. Near +-90 degrees of pitch roll has
    // no meaning, and the tan term would blow up: gravity alone steers it.
    const float phi = roll_ / kDegPerRad;
    const float sin_phi = sinf(phi), cos_phi = cosf(phi);
    const float pitch_rate = -gy * cos_phi + gz * sin_phi;
    float roll_rate = gx;
    if (fabsf(pitch_) < 80.0f)
      roll_rate -= (gy * sin_phi + gz * cos_phi) * tanf(pitch_ / kDegPerRad);
    pitch_ += pitch_rate * dt_;
    roll_ = Wrap(roll_ + roll_rate * dt_);
  }
  if (gravity) {
    pitch_ += k_ * (acc_pitch - pitch_);
    roll_ = Wrap(roll_ + k_ * Wrap(acc_roll - roll_));
  }
  return true;
}

void Attitude::LearnGyroOffset(const RawSample& s, float acc_pitch, float acc_roll) {
  const int16_t g[3] = {s.gx, s.gy, s.gz};
  bool still = count_ > 0 && fabsf(acc_pitch - first_pitch_) <= kStillTilt &&
               fabsf(Wrap(acc_roll - first_roll_)) <= kStillTilt;
  for (uint8_t i = 0; still && i < 3; ++i) {
    const int16_t lo = g[i] < min_[i] ? g[i] : min_[i];
    const int16_t hi = g[i] > max_[i] ? g[i] : max_[i];
    still = (int32_t)hi - lo <= kStillGyroSpread;
  }
  if (!still) {
    // The board moved (or this is the first sample): a new window starts here.
    count_ = 0;
    first_pitch_ = acc_pitch;
    first_roll_ = acc_roll;
    for (uint8_t i = 0; i < 3; ++i) {
      sum_[i] = 0;
      min_[i] = max_[i] = g[i];
    }
  }
  for (uint8_t i = 0; i < 3; ++i) {
    sum_[i] += g[i];
    if (g[i] < min_[i]) min_[i] = g[i];
    if (g[i] > max_[i]) max_[i] = g[i];
  }
  if (++count_ < kStillSamples) return;
  for (uint8_t i = 0; i < 3; ++i) offset_[i] = (float)sum_[i] / count_;
  calibrated_ = true;
}

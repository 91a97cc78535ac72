#include "simulator/nano_sim_mpu6050.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nano_sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
constexpr double kCountsPerG = 16384.0;  // +-2 g range
constexpr double kCountsPerDps = 131.0;  // +-250 deg/s range
// Longer gaps between reads than this are not filtered sample by sample:
// the low-pass has long settled, so it restarts from the motion there.
constexpr double kMaxCatchUpSeconds = 2.0;
// How far back the filtered chain starts when it (re)starts: the chip's
// low-pass has run since it was woken, so its first reading is settled, but
// no further back than this (six time constants of the slowest low-pass).
constexpr double kSettleSeconds = 0.2;

// Adds the cross-axis terms to `v`: X takes +Y and -Z, Y takes -X and +Z,
// Z takes +X and -Y.
void CrossAxis(double c, double v[3]) {
  const double x = v[0], y = v[1], z = v[2];
  v[0] = x + c * (y - z);
  v[1] = y + c * (z - x);
  v[2] = z + c * (x - y);
}

// One step of a single-pole low-pass at `bandwidth` run at `rate`.
double PoleGain(double bandwidth, double rate) { return 1 - std::exp(-2 * kPi * bandwidth / rate); }

// The pure delay to add to a single pole so that it delays as the table
// says (none where the pole alone already delays more).
double ExtraDelay(const LowPass& f) {
  return std::max(0.0, f.delay_ms / 1000 - 1 / (2 * kPi * f.bandwidth_hz));
}

}  // namespace

Motion Motion::Fixed(double pitch, double roll) {
  Motion m;
  m.pitch_ = pitch;
  m.roll_ = roll;
  return m;
}

Motion Motion::Scripted(const MotionScript& script) {
  Motion m;
  m.scripted_ = true;
  m.script_ = script;
  return m;
}

bool Motion::ParseScript(const std::string& text, Motion* out, std::string* error) {
  MotionScript script;
  if (!MotionScript::Parse(text, &script, error)) return false;
  *out = Scripted(script);
  return true;
}

Motion Motion::Sine(double amplitude, double period) {
  Motion m;
  m.sine_ = true;
  m.amplitude_ = amplitude;
  m.period_ = period;
  return m;
}

BoardState Motion::At(double seconds) const {
  if (scripted_) return script_.At(seconds);
  BoardState s;
  if (!sine_) {
    s.pitch = pitch_;
    s.roll = roll_;
    return s;
  }
  const double t = seconds - kSineStillSeconds;
  if (t < 0) return s;
  const double w = 2 * kPi / period_;
  s.pitch = amplitude_ * std::sin(w * t);
  s.pitch_rate = amplitude_ * w * std::cos(w * t);
  s.roll = amplitude_ / 2 * std::sin(2 * w * t);
  s.roll_rate = amplitude_ * w * std::cos(2 * w * t);
  return s;
}

void Motion::At(double seconds, double* pitch, double* roll, double* pitch_rate,
                double* roll_rate) const {
  BoardState s = At(seconds);
  *pitch = s.pitch;
  *roll = s.roll;
  *pitch_rate = s.pitch_rate;
  *roll_rate = s.roll_rate;
}

void TrueAngles(const BoardState& s, double* pitch, double* roll) {
  const double p = s.pitch * kRad, r = s.roll * kRad;
  const double gx = std::sin(p), gy = std::cos(p) * std::sin(r), gz = std::cos(p) * std::cos(r);
  *pitch = std::asin(std::max(-1.0, std::min(1.0, gx))) / kRad;
  *roll = std::atan2(gy, gz) / kRad;
}

SensorTerms SensorTerms::Ideal() { return SensorTerms(); }

SensorTerms SensorTerms::Perfect() {
  SensorTerms t;
  t.filtered = true;
  return t;
}

bool SensorTerms::Named(const std::string& name, SensorTerms* out) {
  if (name == "ideal") {
    *out = Ideal();
  } else if (name == "perfect") {
    *out = Perfect();
  } else if (name == "typical") {
    *out = TypicalModule();
  } else {
    return false;
  }
  return true;
}

SensorTerms SensorTerms::TypicalModule() {
  SensorTerms t;
  t.accel_noise_ug = 400;
  t.gyro_noise_dps = 0.005;
  const double accel_offset[3] = {40, -40, 50};
  const double gyro_offset[3] = {15, -20, 10};
  const double scale[3] = {0.03, -0.03, 0.03};
  for (int a = 0; a < 3; ++a) {
    t.accel_offset_mg[a] = accel_offset[a];
    t.gyro_offset_dps[a] = gyro_offset[a];
    t.accel_scale_error[a] = scale[a];
    t.gyro_scale_error[a] = scale[a];
  }
  t.accel_cross_axis = 0.02;
  t.gyro_cross_axis = 0.02;
  t.filtered = true;
  return t;
}

// The datasheets' tables for DLPF_CFG 0..7. The MPU-6050's accelerometer
// has no setting 7 (reserved): it is taken as 0.
LowPass GyroLowPass(std::uint8_t config, bool mpu6500) {
  static const LowPass k6050[8] = {{256, 0.98}, {188, 1.9}, {98, 2.8}, {42, 4.8},
                                   {20, 8.3},   {10, 13.4}, {5, 18.6}, {256, 0.98}};
  static const LowPass k6500[8] = {{250, 0.97}, {184, 2.9},  {92, 3.9},  {41, 5.9},
                                   {20, 9.9},   {10, 17.85}, {5, 33.48}, {3600, 0.17}};
  return (mpu6500 ? k6500 : k6050)[config & 7];
}

LowPass AccelLowPass(std::uint8_t config, std::uint8_t accel_config2, bool mpu6500) {
  static const LowPass k6050[8] = {{260, 0},  {184, 2.0}, {94, 3.0}, {44, 4.9},
                                   {21, 8.5}, {10, 13.8}, {5, 19.0}, {260, 0}};
  static const LowPass k6500[8] = {{218.1, 1.88}, {218.1, 1.88}, {99, 2.88},    {44.8, 4.88},
                                   {21.2, 8.87},  {10.2, 16.83}, {5.05, 32.48}, {420, 1.38}};
  if (!mpu6500) return k6050[config & 7];
  if (accel_config2 & Mpu6050::kFchoiceB) return LowPass{1046, 0.503};  // no filter
  return k6500[accel_config2 & 7];
}

double GyroRateHz(std::uint8_t config) {
  const int dlpf = config & 7;
  return dlpf == 0 || dlpf == 7 ? 8000 : 1000;
}

Mpu6050::Mpu6050(const Motion& motion, const SensorTerms& terms)
    : motion_(motion), terms_(terms), rng_(terms.seed) {
  PowerOnReset();
}

void Mpu6050::PowerOnReset() {
  std::memset(regs_, 0, sizeof regs_);
  regs_[kPwrMgmt1] = kSleep;  // asleep until the master wakes it
  regs_[kWhoAmI] = terms_.who_am_i;
  pointer_ = 0;
  selected_ = reading_ = pointer_pending_ = false;
  running_ = false;
  period_ = -1;
}

void Mpu6050::SetPowered(bool on) {
  if (on && !powered_) PowerOnReset();
  powered_ = on;
  if (!on) {
    selected_ = false;
    sda_pulses_left_ = 0;
  }
}

void Mpu6050::HoldSda(int pulses) {
  if (powered_) sda_pulses_left_ = std::max(1, std::min(9, pulses));
  selected_ = false;
}

void Mpu6050::ClockPulse() {
  if (sda_pulses_left_ > 0) --sda_pulses_left_;
}

bool Mpu6050::Start(std::uint8_t address_byte, bool present, double seconds) {
  now_ = seconds;
  selected_ = present && powered_ && !holding_sda() && (address_byte >> 1) == kAddress;
  reading_ = selected_ && (address_byte & 1) != 0;
  pointer_pending_ = selected_ && !reading_;
  if (reading_ && !asleep()) Sample(seconds);
  return selected_;
}

bool Mpu6050::Write(std::uint8_t byte) {
  if (!selected_) return false;
  if (pointer_pending_) {
    pointer_ = byte & kRegisterMask;
    pointer_pending_ = false;
    return true;
  }
  if (pointer_ == kPwrMgmt1 && (byte & kDeviceReset) != 0) {
    PowerOnReset();  // DEVICE_RESET; the transfer goes on
    selected_ = true;
  } else if (pointer_ == kAccelConfig2 && !Is6500()) {
    // No such register on an MPU-6050.
  } else if (pointer_ != kWhoAmI && pointer_ != kIntStatus) {
    if (pointer_ == kPwrMgmt1 && asleep() && (byte & kSleep) == 0) woke_at_ = now_;
    regs_[pointer_] = byte;
  }
  pointer_ = (pointer_ + 1) & kRegisterMask;
  return true;
}

std::uint8_t Mpu6050::Read() {
  std::uint8_t b = regs_[pointer_];
  if (pointer_ == kIntStatus) regs_[kIntStatus] = 0;
  pointer_ = (pointer_ + 1) & kRegisterMask;
  return b;
}

void Mpu6050::Put16(std::uint8_t reg, double value) {
  long v = std::lround(value);
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
  regs_[reg] = static_cast<std::uint8_t>(u >> 8);
  regs_[reg + 1] = static_cast<std::uint8_t>(u & 0xFF);
}

// The board's axes: X to the nose, Y to the left, Z up. The accelerometer
// reads the reaction to gravity, +1 g on the axis pointing up, plus the
// vibration; the gyro reads the body rates that turn the yaw, pitch and
// roll angles at the motion's rates.
void Mpu6050::Raw(double seconds, double accel[3], double gyro[3]) {
  const BoardState s = motion_.At(seconds);
  const double p = s.pitch * kRad, r = s.roll * kRad;
  accel[0] = std::sin(p) + s.vibration[0];
  accel[1] = std::cos(p) * std::sin(r) + s.vibration[1];
  accel[2] = std::cos(p) * std::cos(r) + s.vibration[2];
  gyro[0] = s.roll_rate + s.yaw_rate * std::sin(p);
  gyro[1] = -s.pitch_rate * std::cos(r) + s.yaw_rate * std::cos(p) * std::sin(r);
  gyro[2] = s.pitch_rate * std::sin(r) + s.yaw_rate * std::cos(p) * std::cos(r);
  CrossAxis(terms_.accel_cross_axis, accel);
  CrossAxis(terms_.gyro_cross_axis, gyro);
  for (int a = 0; a < 3; ++a) {
    accel[a] = accel[a] * (1 + terms_.accel_scale_error[a]) + terms_.accel_offset_mg[a] / 1000;
    gyro[a] = gyro[a] * (1 + terms_.gyro_scale_error[a]) + terms_.gyro_offset_dps[a];
  }
}

void Mpu6050::Latch(const double accel[3], const double gyro[3]) {
  const double per_g = kCountsPerG / (1 << ((regs_[kAccelConfig] >> 3) & 3));
  const double per_dps = kCountsPerDps / (1 << ((regs_[kGyroConfig] >> 3) & 3));
  for (int a = 0; a < 3; ++a) {
    Put16(static_cast<std::uint8_t>(kAccelXoutH + 2 * a), per_g * accel[a]);
    Put16(static_cast<std::uint8_t>(kGyroXoutH + 2 * a), per_dps * gyro[a]);
  }
  Put16(kTempOutH, (kTemperature - 36.53) * 340.0);
}

void Mpu6050::DataReady() {
  if (regs_[kIntEnable] & kDataReady) regs_[kIntStatus] |= kDataReady;
}

// Without the filter, the motion at this moment. With it, the chip's own
// chain from the last read on: internal samples at the gyro's rate (8 or
// 1 kHz) with white noise, a single-pole low-pass at the table's bandwidth
// (plus a pure delay up to the table's delay), and every (1 + SMPLRT_DIV)th
// sample latched into the data registers. Either way a new sample is
// ready once per sample period (1 + SMPLRT_DIV internal samples).
void Mpu6050::Sample(double seconds) {
  double accel[3], gyro[3];
  const std::uint8_t config = regs_[kConfig];
  const double rate = GyroRateHz(config);
  const int divider = regs_[kSmplrtDiv] + 1;
  if (!terms_.filtered) {
    Raw(seconds, accel, gyro);
    Latch(accel, gyro);
    const auto period = static_cast<std::int64_t>(std::floor(seconds * rate / divider));
    if (period != period_) DataReady();
    period_ = period;
    return;
  }
  const LowPass gf = GyroLowPass(config, Is6500());
  const LowPass af = AccelLowPass(config, regs_[kAccelConfig2], Is6500());
  const auto target = static_cast<std::int64_t>(std::floor(seconds * rate));
  const auto max_gap = static_cast<std::int64_t>(kMaxCatchUpSeconds * rate);
  if (!running_ || rate != tick_rate_ || target - tick_ > max_gap) {
    // Waking up, or a long gap: start settled on the motion, from when the
    // chip woke (the low-pass has been running since) or kSettleSeconds back.
    tick_rate_ = rate;
    const auto from =
        static_cast<std::int64_t>(std::floor(std::max(woke_at_, seconds - kSettleSeconds) * rate));
    tick_ = std::max<std::int64_t>(0, std::min(target - divider, from));
    tick_ -= tick_ % divider;
    Raw(static_cast<double>(tick_) / rate, accel, gyro);
    for (int a = 0; a < 3; ++a) {
      accel_state_[a] = accel[a];
      gyro_state_[a] = gyro[a];
    }
    Latch(accel_state_, gyro_state_);
    DataReady();
    running_ = true;
  }
  const double ka = PoleGain(af.bandwidth_hz, rate), kg = PoleGain(gf.bandwidth_hz, rate);
  const double da = ExtraDelay(af), dg = ExtraDelay(gf);
  const double accel_sigma = terms_.accel_noise_ug * 1e-6 * std::sqrt(rate / 2);
  const double gyro_sigma = terms_.gyro_noise_dps * std::sqrt(rate / 2);
  double unused[3];
  while (tick_ < target) {
    ++tick_;
    const double t = static_cast<double>(tick_) / rate;
    if (da == dg) {
      Raw(t - da, accel, gyro);
    } else {
      Raw(t - da, accel, unused);
      Raw(t - dg, unused, gyro);
    }
    for (int a = 0; a < 3; ++a) {
      accel_state_[a] += ka * (accel[a] + accel_sigma * gauss_(rng_) - accel_state_[a]);
      gyro_state_[a] += kg * (gyro[a] + gyro_sigma * gauss_(rng_) - gyro_state_[a]);
    }
    if (tick_ % divider == 0) {
      Latch(accel_state_, gyro_state_);
      DataReady();
    }
  }
}

}  // namespace nano_sim

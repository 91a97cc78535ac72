/*
 * Simulates the sensor's register file as seen through I2C transactions. Start selects the chip
 * and, for a read while awake, has Sample turn the scripted attitude into counts in the data
 * registers. Write sets the register pointer and then stores, and Read returns bytes from that
 * pointer on. The pointer outlives a transaction, so a master can write a register number and read
 * from it after a repeated START.
 */
#include "tools/nano_sim_mpu6050.h"

#include <cmath>
#include <cstring>

namespace nano_sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
constexpr double kCountsPerG = 16384.0;  // +-2 g range
constexpr double kCountsPerDps = 131.0;  // +-250 deg/s range

}  // namespace

Motion Motion::Fixed(double pitch, double roll) {
  Motion m;
  m.pitch_ = pitch;
  m.roll_ = roll;
  return m;
}

Motion Motion::Sine(double amplitude, double period) {
  Motion m;
  m.sine_ = true;
  m.amplitude_ = amplitude;
  m.period_ = period;
  return m;
}

void Motion::At(double seconds, double* pitch, double* roll, double* pitch_rate,
                double* roll_rate) const {
  if (!sine_) {
    *pitch = pitch_;
    *roll = roll_;
    *pitch_rate = *roll_rate = 0;
    return;
  }
  const double t = seconds - kSineStillSeconds;
  if (t < 0) {
    *pitch = *roll = *pitch_rate = *roll_rate = 0;
    return;
  }
  // The rates are the derivatives of the angles; roll's half amplitude and doubled frequency
  // cancel, so both peak at amplitude * w: 10 degrees over 2 s gives about 31.4 degrees per
  // second.
  const double w = 2 * kPi / period_;
  *pitch = amplitude_ * std::sin(w * t);
  *pitch_rate = amplitude_ * w * std::cos(w * t);
  *roll = amplitude_ / 2 * std::sin(2 * w * t);
  *roll_rate = amplitude_ * w * std::cos(2 * w * t);
}

Mpu6050::Mpu6050(const Motion& motion) : motion_(motion) { PowerOnReset(); }

void Mpu6050::PowerOnReset() {
  std::memset(regs_, 0, sizeof regs_);
  regs_[kPwrMgmt1] = 0x40;  // asleep until the master wakes it
  regs_[kWhoAmI] = kAddress;
}

bool Mpu6050::Start(std::uint8_t address_byte, bool present, double seconds) {
  selected_ = present && (address_byte >> 1) == kAddress;
  pointer_pending_ = selected_ && (address_byte & 1) == 0;
  // Sampled once per read transaction, so a burst over several registers sees one instant; asleep,
  // the registers keep their old contents.
  if (selected_ && (address_byte & 1) != 0 && !asleep()) Sample(seconds);
  return selected_;
}

bool Mpu6050::Write(std::uint8_t byte) {
  if (!selected_) return false;
  if (pointer_pending_) {
    pointer_ = byte & 0x7F;
    pointer_pending_ = false;
    return true;
  }
  if (pointer_ == kPwrMgmt1 && (byte & 0x80) != 0) {
    PowerOnReset();  // DEVICE_RESET
  } else if (pointer_ != kWhoAmI) {
    regs_[pointer_] = byte;
  }
  // Wraps inside the 128 registers, 0x7F being followed by 0x00, so the index stays in range.
  pointer_ = (pointer_ + 1) & 0x7F;
  return true;
}

std::uint8_t Mpu6050::Read() {
  std::uint8_t b = regs_[pointer_];
  pointer_ = (pointer_ + 1) & 0x7F;
  return b;
}

// Stores high byte first, clamped so that the narrowing cannot wrap: 300 degrees per second is
// 39300 counts and is stored as 32767.
void Mpu6050::Put16(std::uint8_t reg, double value) {
  long v = std::lround(value);
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
  regs_[reg] = static_cast<std::uint8_t>(u >> 8);
  regs_[reg + 1] = static_cast<std::uint8_t>(u & 0xFF);
}

// The board's axes: X to the nose, Y to the left, Z up. The accelerometer
// reads the reaction to gravity, +1 g on the axis pointing up; the gyro
// reads the body rates that turn the pitch and roll angles at the script's
// rates (no yaw).
void Mpu6050::Sample(double seconds) {
  double pitch, roll, pitch_rate, roll_rate;
  motion_.At(seconds, &pitch, &roll, &pitch_rate, &roll_rate);
  const double p = pitch * kRad, r = roll * kRad;
  Put16(0x3B, kCountsPerG * std::sin(p));
  Put16(0x3D, kCountsPerG * std::cos(p) * std::sin(r));
  Put16(0x3F, kCountsPerG * std::cos(p) * std::cos(r));
  Put16(0x41, (kTemperature - 36.53) * 340.0);
  Put16(0x43, kCountsPerDps * roll_rate);
  // Roll splits the pitch rate between two axes: level it is all on Y, at 90 degrees of roll all
  // on Z.
  Put16(0x45, kCountsPerDps * -pitch_rate * std::cos(r));
  Put16(0x47, kCountsPerDps * pitch_rate * std::sin(r));
}

}  // namespace nano_sim

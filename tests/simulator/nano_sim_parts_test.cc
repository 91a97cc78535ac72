// The simulated Nano's pure parts: its real-time pacing and its MPU-6050 as
// the I2C bus sees it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "simulator/nano_sim_hex.h"
#include "simulator/nano_sim_mpu6050.h"
#include "simulator/nano_sim_pacing.h"
#include "tests/support/summary.h"

namespace {

using nano_sim::BoardState;
using nano_sim::Motion;
using nano_sim::Mpu6050;
using nano_sim::Pacer;
using nano_sim::SensorTerms;
using nano_sim::TrueAngles;

constexpr std::int64_t kMs = 1000000;

TEST(Pacer, SlicesStartWhenTheWallClockReachesTheirEnd) {
  Pacer pacer(1000 * kMs, 50 * kMs);
  EXPECT_EQ(pacer.StartAt(1 * kMs), 1001 * kMs);
  // On time: no lag, and the schedule keeps to the start.
  pacer.Reached(1 * kMs, 1001 * kMs);
  EXPECT_EQ(pacer.lag_ns(), 0);
  EXPECT_EQ(pacer.StartAt(2 * kMs), 1002 * kMs);
  // A little late: the lag is noted, the schedule does not move, so the
  // next slices come sooner and the simulation catches up.
  pacer.Reached(2 * kMs, 1032 * kMs);
  EXPECT_EQ(pacer.lag_ns(), 30 * kMs);
  EXPECT_EQ(pacer.StartAt(3 * kMs), 1003 * kMs);
  pacer.Reached(3 * kMs, 1010 * kMs);
  EXPECT_EQ(pacer.lag_ns(), 7 * kMs);
  EXPECT_EQ(pacer.max_lag_ns(), 30 * kMs);
  EXPECT_EQ(pacer.slips(), 0);
  EXPECT_EQ(pacer.slipped_ns(), 0);
}

TEST(Pacer, GivesUpCatchingUpBeyondTheLimit) {
  Pacer pacer(0, 50 * kMs);
  pacer.Reached(10 * kMs, 60 * kMs);  // exactly at the limit: still catching up
  EXPECT_EQ(pacer.slips(), 0);
  EXPECT_EQ(pacer.StartAt(11 * kMs), 11 * kMs);
  pacer.Reached(11 * kMs, 211 * kMs);  // 200 ms behind: carry on from now
  EXPECT_EQ(pacer.slips(), 1);
  EXPECT_EQ(pacer.slipped_ns(), 200 * kMs);
  EXPECT_EQ(pacer.lag_ns(), 0);
  EXPECT_EQ(pacer.max_lag_ns(), 50 * kMs);
  EXPECT_EQ(pacer.StartAt(12 * kMs), 212 * kMs);
}

// Talks to the chip as the firmware's Wire library does.
class Bus {
 public:
  explicit Bus(Mpu6050* mpu) : mpu_(mpu) {}
  bool WriteRegister(std::uint8_t reg, std::uint8_t value, double t = 0) {
    bool ack = mpu_->Start(0xD0, true, t) && mpu_->Write(reg) && mpu_->Write(value);
    mpu_->Stop();
    return ack;
  }
  // Pointer write, repeated START, burst read.
  bool ReadRegisters(std::uint8_t reg, std::uint8_t* out, int n, double t = 0) {
    bool ack = mpu_->Start(0xD0, true, t) && mpu_->Write(reg) && mpu_->Start(0xD1, true, t);
    for (int i = 0; ack && i < n; ++i) out[i] = mpu_->Read();
    mpu_->Stop();
    return ack;
  }
  // The seven readings from ACCEL_XOUT_H on: accel x y z, temperature, gyro x y z.
  bool ReadData(std::int16_t* v, double t = 0) {
    std::uint8_t b[14];
    if (!ReadRegisters(Mpu6050::kAccelXoutH, b, 14, t)) return false;
    for (int i = 0; i < 7; ++i) v[i] = static_cast<std::int16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    return true;
  }

 private:
  Mpu6050* mpu_;
};

TEST(Mpu6050, AnswersOnlyAtItsAddressAndOnlyWhenPresent) {
  Mpu6050 mpu(Motion::Fixed(0, 0));
  EXPECT_TRUE(mpu.Start(0xD0, true, 0));   // 0x68 << 1, write
  EXPECT_TRUE(mpu.Start(0xD1, true, 0));   // read
  EXPECT_FALSE(mpu.Start(0xD2, true, 0));  // 0x69
  EXPECT_FALSE(mpu.selected());
  EXPECT_FALSE(mpu.Write(Mpu6050::kWhoAmI));
  EXPECT_FALSE(mpu.Start(0xD0, false, 0));  // unplugged
  EXPECT_TRUE(mpu.Start(0xD0, true, 0));
  mpu.Stop();
  EXPECT_FALSE(mpu.selected());
}

TEST(Mpu6050, PowersUpAsleepWithZeroDataUntilWoken) {
  Mpu6050 mpu(Motion::Fixed(30, -20));
  Bus bus(&mpu);
  std::uint8_t who = 0;
  ASSERT_TRUE(bus.ReadRegisters(Mpu6050::kWhoAmI, &who, 1));
  EXPECT_EQ(who, 0x68);
  EXPECT_TRUE(mpu.asleep());
  std::int16_t v[7] = {1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(bus.ReadData(v));
  for (std::int16_t x : v) EXPECT_EQ(x, 0);

  ASSERT_TRUE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x01));
  EXPECT_FALSE(mpu.asleep());
  ASSERT_TRUE(bus.ReadData(v));
  EXPECT_NE(v[0], 0);
  // DEVICE_RESET puts it back to sleep with its registers cleared.
  ASSERT_TRUE(bus.WriteRegister(Mpu6050::kAccelConfig, 0x08));
  ASSERT_TRUE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x80));
  EXPECT_TRUE(mpu.asleep());
  EXPECT_EQ(mpu.reg(Mpu6050::kAccelConfig), 0);
  EXPECT_EQ(mpu.reg(Mpu6050::kWhoAmI), 0x68);
}

TEST(Mpu6050, WritesAndReadsAutoIncrementFromThePointer) {
  Mpu6050 mpu(Motion::Fixed(0, 0));
  ASSERT_TRUE(mpu.Start(0xD0, true, 0));
  ASSERT_TRUE(mpu.Write(0x19));  // pointer
  ASSERT_TRUE(mpu.Write(0x04));  // SMPLRT_DIV
  ASSERT_TRUE(mpu.Write(0x03));  // CONFIG
  ASSERT_TRUE(mpu.Write(0x18));  // GYRO_CONFIG
  mpu.Stop();
  EXPECT_EQ(mpu.reg(0x19), 0x04);
  EXPECT_EQ(mpu.reg(0x1A), 0x03);
  EXPECT_EQ(mpu.reg(0x1B), 0x18);
  Bus bus(&mpu);
  std::uint8_t b[3] = {};
  ASSERT_TRUE(bus.ReadRegisters(0x19, b, 3));
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[1], 0x03);
  EXPECT_EQ(b[2], 0x18);
  // WHO_AM_I is read-only.
  ASSERT_TRUE(bus.WriteRegister(Mpu6050::kWhoAmI, 0x00));
  EXPECT_EQ(mpu.reg(Mpu6050::kWhoAmI), 0x68);
}

// Gravity on the board's axes (X nose, Y left, Z up) at 16384 per g, and
// the temperature at 340 per degree from 36.53 C.
TEST(Mpu6050, AccelerometerReadsGravityForTheAttitude) {
  struct Case {
    double pitch, roll;
    std::int16_t ax, ay, az;
  } cases[] = {
      {0, 0, 0, 0, 16384},
      {90, 0, 16384, 0, 0},       // nose straight up
      {-30, 0, -8192, 0, 14189},  // nose down
      {0, 30, 0, 8192, 14189},    // right side down
      {0, -90, 0, -16384, 0},     // left side down
      {0, 180, 0, 0, -16384},     // upside down
      {-45, -60, -11585, -10033, 5793},
  };
  for (const Case& c : cases) {
    Mpu6050 mpu(Motion::Fixed(c.pitch, c.roll));
    Bus bus(&mpu);
    ASSERT_TRUE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x00));
    std::int16_t v[7];
    ASSERT_TRUE(bus.ReadData(v));
    EXPECT_NEAR(v[0], c.ax, 1) << c.pitch << " " << c.roll;
    EXPECT_NEAR(v[1], c.ay, 1) << c.pitch << " " << c.roll;
    EXPECT_NEAR(v[2], c.az, 1) << c.pitch << " " << c.roll;
    EXPECT_EQ(v[3], -3920);  // 25 C
    EXPECT_EQ(v[4], 0);
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(v[6], 0);
  }
}

// The gyro gives the body rates that turn the angles as the script does:
// roll about +X, pitch about -Y (turning about the left-pointing Y lowers
// the nose), at 131 per degree per second. Each read samples the motion
// at that moment.
TEST(Mpu6050, GyroReadsTheRateOfChangeAndEachReadIsFresh) {
  const double amplitude = 20, period = 4;
  Motion motion = Motion::Sine(amplitude, period);
  Mpu6050 mpu(motion);
  Bus bus(&mpu);
  ASSERT_TRUE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x01));
  std::int16_t v[7];
  // Still and level before the swing starts.
  ASSERT_TRUE(bus.ReadData(v, 0.5));
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[2], 16384);
  EXPECT_EQ(v[4], 0);
  EXPECT_EQ(v[5], 0);
  for (double t : {1.0, 1.3, 2.0, 2.7}) {
    double pitch, roll, pitch_rate, roll_rate;
    motion.At(t, &pitch, &roll, &pitch_rate, &roll_rate);
    // Numerically, the rates are the angles' slopes.
    double p2, r2, unused;
    motion.At(t + 1e-6, &p2, &r2, &unused, &unused);
    EXPECT_NEAR(pitch_rate, (p2 - pitch) / 1e-6, 1e-3) << t;
    EXPECT_NEAR(roll_rate, (r2 - roll) / 1e-6, 1e-3) << t;
    ASSERT_TRUE(bus.ReadData(v, t));
    const double r = roll * M_PI / 180;
    EXPECT_NEAR(v[0], 16384 * std::sin(pitch * M_PI / 180), 1) << t;
    EXPECT_NEAR(v[4], 131 * roll_rate, 1) << t;
    EXPECT_NEAR(v[5], -131 * pitch_rate * std::cos(r), 1) << t;
    EXPECT_NEAR(v[6], 131 * pitch_rate * std::sin(r), 1) << t;
  }
  // At the start of the swing pitch turns fastest: amplitude * 2 pi / period.
  ASSERT_TRUE(bus.ReadData(v, 1.0));
  EXPECT_NEAR(v[5], -131 * amplitude * 2 * M_PI / period, 1);
}

// Reads the data at 50 a second, as the firmware does, for `seconds`.
std::vector<std::array<std::int16_t, 7>> ReadEvery(Bus* bus, double period, double seconds,
                                                   double from = 0) {
  std::vector<std::array<std::int16_t, 7>> out;
  for (double t = from; t < from + seconds; t += period) {
    std::array<std::int16_t, 7> v;
    if (!bus->ReadData(v.data(), t)) break;
    out.push_back(v);
  }
  return out;
}

void MeanAndDeviation(const std::vector<std::array<std::int16_t, 7>>& v, int i, double* mean,
                      double* deviation) {
  double sum = 0, sum2 = 0;
  for (const auto& s : v) sum += s[static_cast<std::size_t>(i)];
  *mean = sum / v.size();
  for (const auto& s : v) {
    const double d = s[static_cast<std::size_t>(i)] - *mean;
    sum2 += d * d;
  }
  *deviation = std::sqrt(sum2 / v.size());
}

// Wakes the chip and sets its low-pass and sample rate as the firmware does.
bool Configure(Bus* bus, std::uint8_t config, std::uint8_t divider, int accel_config2 = -1) {
  return bus->WriteRegister(Mpu6050::kPwrMgmt1, 0x01) &&
         bus->WriteRegister(Mpu6050::kConfig, config) &&
         bus->WriteRegister(Mpu6050::kSmplrtDiv, divider) &&
         (accel_config2 < 0 ||
          bus->WriteRegister(Mpu6050::kAccelConfig2, static_cast<std::uint8_t>(accel_config2)));
}

// A perfect sensor is exact but for the chip's low-pass and sample rate:
// still, gravity and no rate to the count, without noise; turning, the
// readings trail the motion by the low-pass's delay (a single pole at
// 10 Hz: 15.9 ms).
TEST(Mpu6050, APerfectSensorIsExactButForItsLowPass) {
  const Motion motion = Motion::Sine(20, 4);
  Mpu6050 mpu(motion, SensorTerms::Perfect());
  Bus bus(&mpu);
  ASSERT_TRUE(Configure(&bus, 0x05, 4));
  std::int16_t v[7];
  for (double t : {0.5, 0.7, 0.9}) {
    ASSERT_TRUE(bus.ReadData(v, t));
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 16384);
    for (int i = 4; i < 7; ++i) EXPECT_EQ(v[i], 0) << t;
  }
  for (double t = 1.5; t < 3.5; t += 0.25) {
    ASSERT_TRUE(bus.ReadData(v, t));
    double p, r, pitch_rate, roll_rate;
    motion.At(t - 0.0159, &p, &r, &pitch_rate, &roll_rate);
    EXPECT_NEAR(v[4], 131 * roll_rate, 0.03 * 131 * 31.5) << t;
    EXPECT_NEAR(v[0], 16384 * std::sin(p * M_PI / 180), 0.03 * 16384 * 0.55) << t;
  }
}

// A typical module lying level: on average each axis reads its offset on
// top of gravity through the scale and cross-axis errors, and the noise
// that gets through the low-pass is the density times the root of 1.57
// times its bandwidth (a single pole), at 16384 per g and 131 per deg/s.
TEST(Mpu6050, TypicalModuleHasItsOffsetsErrorsAndFilteredNoise) {
  const SensorTerms typical = SensorTerms::TypicalModule();
  struct Case {
    std::uint8_t config;
    double accel_bandwidth, gyro_bandwidth;
  } cases[] = {{3, 44, 42}, {6, 5, 5}, {1, 184, 188}};
  for (const Case& c : cases) {
    Mpu6050 mpu(Motion::Fixed(0, 0), typical);
    Bus bus(&mpu);
    ASSERT_TRUE(Configure(&bus, c.config, 0));
    const auto v = ReadEvery(&bus, 0.005, 120);
    // Gravity (0, 0, 1 g) with X taking -c Z, Y taking +c Z.
    const double c_ = typical.accel_cross_axis;
    const double accel_expected[3] = {
        (-c_) * (1 + typical.accel_scale_error[0]) + typical.accel_offset_mg[0] / 1000,
        (c_) * (1 + typical.accel_scale_error[1]) + typical.accel_offset_mg[1] / 1000,
        (1) * (1 + typical.accel_scale_error[2]) + typical.accel_offset_mg[2] / 1000};
    const double accel_noise = typical.accel_noise_ug * 1e-6 * std::sqrt(1.57 * c.accel_bandwidth);
    const double gyro_noise = typical.gyro_noise_dps * std::sqrt(1.57 * c.gyro_bandwidth);
    for (int a = 0; a < 3; ++a) {
      double mean, deviation;
      MeanAndDeviation(v, a, &mean, &deviation);
      EXPECT_NEAR(mean, 16384 * accel_expected[a], 3) << int(c.config) << " accel " << a;
      EXPECT_NEAR(deviation, 16384 * accel_noise, 16384 * accel_noise * 0.12)
          << int(c.config) << " accel " << a;
      MeanAndDeviation(v, 4 + a, &mean, &deviation);
      EXPECT_NEAR(mean, 131 * typical.gyro_offset_dps[a], 0.5) << int(c.config) << " gyro " << a;
      EXPECT_NEAR(deviation, 131 * gyro_noise, 131 * gyro_noise * 0.15 + 0.3)
          << int(c.config) << " gyro " << a;
    }
  }
  // The same seed gives the same readings; another seed does not.
  SensorTerms other = typical;
  other.seed = 2;
  std::vector<std::array<std::int16_t, 7>> runs[3];
  const SensorTerms* terms[3] = {&typical, &typical, &other};
  for (int i = 0; i < 3; ++i) {
    Mpu6050 mpu(Motion::Fixed(0, 0), *terms[i]);
    Bus bus(&mpu);
    ASSERT_TRUE(Configure(&bus, 3, 4));
    runs[i] = ReadEvery(&bus, 0.02, 1);
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_NE(runs[0], runs[2]);
}

// Vibration at 48 Hz read 50 times a second aliases to 2 Hz, as much as the
// low-pass lets through: a single pole at 44 Hz passes 0.68 of it, one at
// 5 Hz 0.10. A 6500-family chip takes its accelerometer's low-pass from
// ACCEL_CONFIG2, 218 Hz (0.98) until it is written; an MPU-6050 has no
// such register.
TEST(Mpu6050, VibrationAliasesThroughTheChosenLowPass) {
  std::string error;
  Motion shaking = Motion::Fixed(0, 0);
  ASSERT_TRUE(Motion::ParseScript("0 vibration 0.3 48 0 0 0 0\n", &shaking, &error)) << error;
  struct Case {
    const char* name;
    std::uint8_t who_am_i, config;
    int accel_config2;  // -1: not written
    double passed;
  } cases[] = {
      {"6050 at 44 Hz", 0x68, 3, -1, 1 / std::sqrt(1 + (48.0 / 44) * (48.0 / 44))},
      {"6050 at 5 Hz", 0x68, 6, -1, 1 / std::sqrt(1 + (48.0 / 5) * (48.0 / 5))},
      {"6050 ignores 0x1D", 0x68, 3, 6, 1 / std::sqrt(1 + (48.0 / 44) * (48.0 / 44))},
      {"6500 as it starts", 0x70, 3, -1, 1 / std::sqrt(1 + (48.0 / 218.1) * (48.0 / 218.1))},
      {"6500 with 0x1D at 5 Hz", 0x72, 3, 6, 1 / std::sqrt(1 + (48.0 / 5.05) * (48.0 / 5.05))},
  };
  for (const Case& c : cases) {
    SensorTerms terms = SensorTerms::Ideal();
    terms.filtered = true;
    terms.who_am_i = c.who_am_i;
    Mpu6050 mpu(shaking, terms);
    Bus bus(&mpu);
    ASSERT_TRUE(Configure(&bus, c.config, 4, c.accel_config2));
    // Two seconds after it settled: the alias's period is 0.5 s.
    std::int16_t first[7];
    ASSERT_TRUE(bus.ReadData(first, 0));
    const auto v = ReadEvery(&bus, 0.02, 2, 1);
    std::int16_t low = 32767, high = -32768;
    int turns = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      low = std::min(low, v[i][0]);
      high = std::max(high, v[i][0]);
      if (i > 0 && (v[i][0] >= 0) != (v[i - 1][0] >= 0)) ++turns;
    }
    const double amplitude = (high - low) / 2.0 / 16384;
    EXPECT_NEAR(amplitude, 0.3 * c.passed, 0.3 * c.passed * 0.1 + 0.002) << c.name;
    // 2 Hz: four swings in two seconds, eight zero crossings.
    if (c.passed > 0.5) {
      EXPECT_NEAR(turns, 8, 1) << c.name;
    }
  }
}

// The low-pass runs from the moment the chip is woken: read 0.1 s later,
// the first readings of a vibrating board already show only what the
// filter passes (10 Hz: 0.32 of 30 Hz), whatever the vibration's phase.
TEST(Mpu6050, TheFirstReadingsAfterWakingAreFiltered) {
  std::string error;
  Motion shaking = Motion::Fixed(0, 0);
  ASSERT_TRUE(Motion::ParseScript("0 vibration 0.3 30 0 0 0 0\n", &shaking, &error)) << error;
  SensorTerms terms = SensorTerms::Ideal();
  terms.filtered = true;
  const double passed = 0.3 / std::sqrt(1 + 3.0 * 3.0);
  double worst = 0;
  for (int k = 0; k < 9; ++k) {
    Mpu6050 mpu(shaking, terms);
    Bus bus(&mpu);
    const double woken = 1 + k * 0.0037;
    ASSERT_TRUE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x01, woken) &&
                bus.WriteRegister(Mpu6050::kConfig, 5, woken) &&
                bus.WriteRegister(Mpu6050::kSmplrtDiv, 4, woken));
    for (int i = 0; i < 4; ++i) {
      std::int16_t v[7];
      ASSERT_TRUE(bus.ReadData(v, woken + 0.1 + i * 0.005));
      worst = std::fmax(worst, std::fabs(v[0] / 16384.0));
    }
  }
  EXPECT_LT(worst, passed * 1.1);
}

// The data registers change only when a sample is latched: every
// (1 + SMPLRT_DIV) of the gyro's 1 kHz samples (8 kHz with DLPF_CFG 0).
TEST(Mpu6050, DataIsLatchedAtTheSampleRate) {
  SensorTerms terms = SensorTerms::Ideal();
  terms.filtered = true;
  Motion turning = Motion::Fixed(0, 0);
  std::string error;
  ASSERT_TRUE(Motion::ParseScript("0 rates 0 0 0\n0.1 rates 50 0 0\n", &turning, &error));
  struct Case {
    std::uint8_t config, divider;
    double period;
  } cases[] = {{3, 4, 0.005}, {3, 19, 0.020}, {0, 7, 0.001}};
  for (const Case& c : cases) {
    Mpu6050 mpu(turning, terms);
    Bus bus(&mpu);
    ASSERT_TRUE(Configure(&bus, c.config, c.divider));
    std::int16_t a[7], b[7];
    const double t = 1.0 + c.period * 0.1;
    ASSERT_TRUE(bus.ReadData(a, t));
    ASSERT_TRUE(bus.ReadData(b, t + c.period * 0.8));
    EXPECT_EQ(a[0], b[0]) << int(c.divider) << ": changed within a sample period";
    ASSERT_TRUE(bus.ReadData(b, t + c.period * 1.0));
    EXPECT_NE(a[0], b[0]) << int(c.divider) << ": no new sample after a period";
  }
}

// DATA_RDY_INT, once enabled, is set as each sample is latched and cleared
// by reading INT_STATUS: set once per sample period, whether the data is
// filtered or not, and never while disabled or asleep, or after a power loss.
TEST(Mpu6050, DataReadyIsSetAtEachSampleAndClearedByReadingIt) {
  for (const bool filtered : {true, false}) {
    SensorTerms terms = SensorTerms::Ideal();
    terms.filtered = filtered;
    Mpu6050 mpu(Motion::Fixed(10, 0), terms);
    Bus bus(&mpu);
    auto status = [&bus](double t) {
      std::uint8_t s = 0xFF;
      EXPECT_TRUE(bus.ReadRegisters(Mpu6050::kIntStatus, &s, 1, t));
      return s;
    };
    const double period = 0.005;  // 1 kHz / (1 + 4)
    EXPECT_EQ(status(0.5), 0) << "asleep";
    ASSERT_TRUE(Configure(&bus, 3, 4));
    EXPECT_EQ(status(1.0 + period * 0.1), 0) << filtered << ": not enabled";
    ASSERT_TRUE(bus.WriteRegister(Mpu6050::kIntEnable, Mpu6050::kDataReady));
    EXPECT_EQ(status(1.0 + period * 1.2), Mpu6050::kDataReady) << filtered;
    EXPECT_EQ(status(1.0 + period * 1.3), 0) << filtered << ": not cleared by reading it";
    std::int16_t v[7];
    ASSERT_TRUE(bus.ReadData(v, 1.0 + period * 1.9));
    EXPECT_EQ(status(1.0 + period * 1.95), 0) << filtered << ": set within a sample period";
    EXPECT_EQ(status(1.0 + period * 2.05), Mpu6050::kDataReady) << filtered;
    // Reading the data does not clear it; several samples missed set it once.
    ASSERT_TRUE(bus.ReadData(v, 1.0 + period * 3.1));
    EXPECT_EQ(status(1.0 + period * 5.5), Mpu6050::kDataReady) << filtered;
    EXPECT_EQ(status(1.0 + period * 5.6), 0) << filtered;
    ASSERT_TRUE(bus.WriteRegister(Mpu6050::kIntStatus, Mpu6050::kDataReady));
    EXPECT_EQ(status(1.0 + period * 5.7), 0) << filtered << ": INT_STATUS is read-only";
    mpu.SetPowered(false);
    mpu.SetPowered(true);
    ASSERT_TRUE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x01));
    EXPECT_EQ(status(1.1), 0) << filtered << ": INT_ENABLE survived a power loss";
  }
}

// A power loss brings every register back to its power-up value: asleep,
// data zero, set-up gone, WHO_AM_I as the chip says it. While off it
// answers nothing.
TEST(Mpu6050, PowerLossBringsBackThePowerUpRegisters) {
  SensorTerms terms = SensorTerms::TypicalModule();
  terms.who_am_i = 0x70;
  Mpu6050 mpu(Motion::Fixed(20, 10), terms);
  Bus bus(&mpu);
  ASSERT_TRUE(Configure(&bus, 3, 4, 3));
  std::int16_t v[7];
  ASSERT_TRUE(bus.ReadData(v, 1));
  EXPECT_NE(v[2], 0);
  mpu.SetPowered(false);
  EXPECT_FALSE(bus.ReadData(v, 1.01));
  EXPECT_FALSE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x01));
  mpu.SetPowered(true);
  EXPECT_TRUE(mpu.asleep());
  ASSERT_TRUE(bus.ReadData(v, 1.02));
  for (std::int16_t x : v) EXPECT_EQ(x, 0);
  for (std::uint8_t r : {Mpu6050::kConfig, Mpu6050::kSmplrtDiv, Mpu6050::kAccelConfig2})
    EXPECT_EQ(mpu.reg(r), 0) << int(r);
  EXPECT_EQ(mpu.reg(Mpu6050::kPwrMgmt1), 0x40);
  EXPECT_EQ(mpu.reg(Mpu6050::kWhoAmI), 0x70);
}

// A chip holding SDA low answers nothing until it has seen its clock
// pulses.
TEST(Mpu6050, AHeldSdaIsReleasedAfterItsClockPulses) {
  for (int pulses : {1, 4, 9}) {
    Mpu6050 mpu(Motion::Fixed(0, 0));
    Bus bus(&mpu);
    mpu.HoldSda(pulses);
    for (int i = 0; i < pulses; ++i) {
      EXPECT_TRUE(mpu.holding_sda()) << pulses;
      EXPECT_FALSE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x01)) << pulses;
      mpu.ClockPulse();
    }
    EXPECT_FALSE(mpu.holding_sda()) << pulses;
    EXPECT_TRUE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x01)) << pulses;
  }
}

// A turn about the vertical, level: the gyro's Z alone.
TEST(Mpu6050, ATurnAboutTheVerticalShowsOnTheGyrosZAlone) {
  Motion spin = Motion::Fixed(0, 0);
  std::string error;
  ASSERT_TRUE(Motion::ParseScript("0 rates 0 0 30\n", &spin, &error)) << error;
  Mpu6050 mpu(spin);
  Bus bus(&mpu);
  ASSERT_TRUE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x01));
  std::int16_t v[7];
  ASSERT_TRUE(bus.ReadData(v, 1));
  EXPECT_EQ(v[4], 0);
  EXPECT_EQ(v[5], 0);
  EXPECT_EQ(v[6], 131 * 30);
  EXPECT_EQ(v[2], 16384);
}

// Over the nose: the reported pitch stays within 90, roll flips.
TEST(Motion, TrueAnglesOverTheNoseKeepPitchWithin90) {
  double pitch, roll;
  BoardState over;
  over.pitch = 100;
  TrueAngles(over, &pitch, &roll);
  EXPECT_NEAR(pitch, 80, 1e-9);
  EXPECT_NEAR(std::fabs(roll), 180, 1e-9);
}

// Intel HEX as the bootloaders' files have it: data records at their
// addresses (gaps erased, 0xFF), an extended segment address moving the
// rest, a start record ignored; and each kind of damage refused with its
// line.
TEST(IntelHex, ReadsRecordsAndRefusesDamage) {
  std::vector<std::uint8_t> image;
  std::string err;
  ASSERT_TRUE(
      nano_sim::ParseIntelHex(":0300020001020AEE\r\n"
                              ":020000020010EC\n"
                              ":01000000AB54\n"
                              ":0400000300007E007B\n"
                              ":00000001FF\n",
                              &image, &err))
      << err;
  std::vector<std::uint8_t> wanted(0x101, 0xFF);
  wanted[2] = 0x01;
  wanted[3] = 0x02;
  wanted[4] = 0x0A;
  wanted[0x100] = 0xAB;
  EXPECT_EQ(image, wanted);

  const struct {
    const char* text;
    const char* err;
  } bad[] = {
      {":0300020001020AEF\n:00000001FF\n", "line 1: bad checksum"},
      {":00000001FF\n", ""},
      {"0300020001020AEE\n", "line 1: not a HEX record"},
      {":0400020001020AEE\n", "line 1: not a HEX record"},
      {":01000000AB54\n", "no end-of-file record"},
      {":01000000AB54\n:00000006FA\n", "line 2: unknown record type"},
  };
  for (const auto& b : bad) {
    image.clear();
    err.clear();
    const bool ok = nano_sim::ParseIntelHex(b.text, &image, &err);
    EXPECT_EQ(ok, *b.err == '\0') << b.text;
    EXPECT_EQ(err, b.err) << b.text;
  }
}

// The summary's reader, as every test of nano_sim reads it: the last line
// of the program's own, split into key=value words; any other word, or a
// key twice, is no summary.
TEST(NanoSimSummary, ReadsTheLastLineOfKeyValueWords) {
  SummaryValues v;
  ASSERT_TRUE(
      ParseSummary("nano_sim: the firmware stopped\n"
                   "other: a=9\n"
                   "nano_sim: a=1 led=on  b=2.5 empty=\n",
                   "nano_sim", &v));
  EXPECT_EQ(v, (SummaryValues{{"a", "1"}, {"led", "on"}, {"b", "2.5"}, {"empty", ""}}));
  double number = 0;
  EXPECT_TRUE(SummaryNumber(v, "b", &number));
  EXPECT_EQ(number, 2.5);
  EXPECT_FALSE(SummaryNumber(v, "led", &number));
  EXPECT_FALSE(SummaryNumber(v, "empty", &number));
  EXPECT_FALSE(SummaryNumber(v, "c", &number));

  for (const char* wrong : {"", "nano_sim:a=1\n", "other: a=1\n", "nano_sim: a=1 b\n",
                            "nano_sim: =1\n", "nano_sim: a=1 a=2\n", "nano_sim: \n"}) {
    EXPECT_FALSE(ParseSummary(wrong, "nano_sim", &v)) << wrong;
    EXPECT_TRUE(v.empty()) << wrong;
  }
}

}  // namespace

// The simulated Nano's pure parts: its real-time pacing and its MPU-6050 as
// the I2C bus sees it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "tools/nano_sim_mpu6050.h"
#include "tools/nano_sim_pacing.h"

namespace {

using nano_sim::Motion;
using nano_sim::Mpu6050;
using nano_sim::Pacer;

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
  EXPECT_FALSE(mpu.Write(0x75));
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
  ASSERT_TRUE(bus.WriteRegister(0x1C, 0x08));
  ASSERT_TRUE(bus.WriteRegister(Mpu6050::kPwrMgmt1, 0x80));
  EXPECT_TRUE(mpu.asleep());
  EXPECT_EQ(mpu.reg(0x1C), 0);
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

}  // namespace

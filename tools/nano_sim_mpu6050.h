// The simulated Nano's sensor: an MPU-6050 as its I2C bus sees it, fed
// from a scripted attitude. No simavr here: the bus adapter in nano_sim.cc
// turns TWI messages into the calls below, so the register behaviour is
// testable on its own.
#pragma once

#include <cstdint>

namespace nano_sim {

// The attitude the board is held at, over simulated time: fixed, or a
// sine that starts after the board has lain still and level for
// kSineStillSeconds (as on a table at power-up).
class Motion {
 public:
  static constexpr double kSineStillSeconds = 1.0;

  static Motion Fixed(double pitch, double roll);
  // Pitch = amplitude * sin(2 pi t / period), roll the same at half the
  // amplitude and twice the frequency, t counted from the end of the still
  // start.
  static Motion Sine(double amplitude, double period);

  // Angles in degrees and their rates in degrees per second at `seconds`.
  void At(double seconds, double* pitch, double* roll, double* pitch_rate, double* roll_rate) const;

 private:
  bool sine_ = false;
  double pitch_ = 0, roll_ = 0;
  double amplitude_ = 0, period_ = 1;
};

class Mpu6050 {
 public:
  static constexpr std::uint8_t kAddress = 0x68;
  static constexpr std::uint8_t kPwrMgmt1 = 0x6B;
  static constexpr std::uint8_t kWhoAmI = 0x75;
  static constexpr std::uint8_t kAccelXoutH = 0x3B;
  static constexpr double kTemperature = 25.0;  // degrees Celsius

  explicit Mpu6050(const Motion& motion);

  // A START (or repeated START) with the 8-bit address byte (7-bit address
  // << 1, R/W in bit 0) at simulated time `seconds`. Returns whether the
  // chip answers (ACK): only when `present` and the address is its own. A
  // read also takes a fresh sample of the motion into the data registers.
  bool Start(std::uint8_t address_byte, bool present, double seconds);
  // A byte written by the master while selected: the first one after a
  // START sets the register pointer, the rest are stored from there on,
  // auto-incrementing. Returns the ACK (always, while selected).
  bool Write(std::uint8_t byte);
  // The next byte of a read, from the register pointer on.
  std::uint8_t Read();
  void Stop() { selected_ = false; }

  bool selected() const { return selected_; }
  bool asleep() const { return (regs_[kPwrMgmt1] & 0x40) != 0; }
  std::uint8_t reg(std::uint8_t r) const { return regs_[r & 0x7F]; }

 private:
  void PowerOnReset();
  void Sample(double seconds);
  void Put16(std::uint8_t reg, double value);

  Motion motion_;
  std::uint8_t regs_[128];
  std::uint8_t pointer_ = 0;
  bool selected_ = false;
  bool pointer_pending_ = false;
};

}  // namespace nano_sim

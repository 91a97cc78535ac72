// The simulated Nano's sensor: an MPU-6050 as its I2C bus sees it, fed
// from a scripted motion. No simavr here: the bus adapter in nano_sim_board.cc
// turns TWI messages into the calls below, so the register behaviour is
// testable on its own.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "simulator/motion_script.h"

namespace nano_sim {

// The attitude the board is held at, over simulated time: fixed, a sine
// that starts after the board has lain still and level for
// kSineStillSeconds (as on a table at power-up), or a script of timed
// keyframes (motion_script.h).
class Motion {
 public:
  static constexpr double kSineStillSeconds = 1.0;

  static Motion Fixed(double pitch, double roll);
  // Pitch = amplitude * sin(2 pi t / period), roll the same at half the
  // amplitude and twice the frequency, t counted from the end of the still
  // start.
  static Motion Sine(double amplitude, double period);

  // A motion that follows a script (motion_script.h).
  static Motion Scripted(const MotionScript& script);
  // Reads a script into a motion; on error returns false and says why, with
  // the line number, in `error`.
  static bool ParseScript(const std::string& text, Motion* out, std::string* error);

  BoardState At(double seconds) const;
  // Angles in degrees and their rates in degrees per second at `seconds`.
  void At(double seconds, double* pitch, double* roll, double* pitch_rate, double* roll_rate) const;

 private:
  bool sine_ = false;
  double pitch_ = 0, roll_ = 0;
  double amplitude_ = 0, period_ = 1;
  bool scripted_ = false;
  MotionScript script_;
};

// The true pitch and roll that the board's firmware reports for an
// attitude: from gravity alone, pitch within -90..90, roll within
// -180..180. Differs from the script's angles once pitch passes 90.
void TrueAngles(const BoardState& s, double* pitch, double* roll);

// The imperfections of a sensor, each a term of its own. Ideal() samples
// the motion at the moment it is read, with no filter, which no chip does
// once its low-pass is set; Perfect() is a flawless chip: its configured
// low-pass and sample rate and nothing else; TypicalModule() has the
// MPU-6050 datasheet's typical figures.
struct SensorTerms {
  // White noise before the low-pass, as the datasheet gives it: accelerometer
  // in micro-g per root hertz, gyro in degrees per second per root hertz.
  double accel_noise_ug = 0;
  double gyro_noise_dps = 0;
  // Zero-g and zero-rate offsets per axis (X, Y, Z): milli-g, degrees/s.
  double accel_offset_mg[3] = {0, 0, 0};
  double gyro_offset_dps[3] = {0, 0, 0};
  // Sensitivity error per axis, as a fraction (0.03 is 3 % too much).
  double accel_scale_error[3] = {0, 0, 0};
  double gyro_scale_error[3] = {0, 0, 0};
  // Cross-axis sensitivity: how much of each other axis an axis picks up,
  // as a fraction, X taking +Y and -Z, Y taking -X and +Z, Z taking +X and -Y.
  double accel_cross_axis = 0;
  double gyro_cross_axis = 0;
  // Whether readings go through the low-pass that CONFIG selects and are
  // latched at the rate SMPLRT_DIV gives, as on the chip; without it each
  // read takes the motion at that moment.
  bool filtered = false;
  // What WHO_AM_I says: 0x68 for an MPU-6050; anything else (0x70, 0x72 or
  // 0x98 on the clones sold as one) makes it a 6500-family chip, whose
  // accelerometer low-pass is set in ACCEL_CONFIG2.
  std::uint8_t who_am_i = 0x68;
  std::uint32_t seed = 1;

  static SensorTerms Ideal();
  static SensorTerms Perfect();
  static SensorTerms TypicalModule();
  // The terms named on nano_sim's command line: "ideal", "perfect" or
  // "typical"; false for any other name.
  static bool Named(const std::string& name, SensorTerms* out);
};

// A low-pass setting from the datasheet's table: -3 dB bandwidth and delay.
struct LowPass {
  double bandwidth_hz;
  double delay_ms;
};
// The gyro's and accelerometer's low-pass for a CONFIG (and, on a 6500,
// ACCEL_CONFIG2) value, and the gyro's internal rate (8 or 1 kHz).
LowPass GyroLowPass(std::uint8_t config, bool mpu6500);
LowPass AccelLowPass(std::uint8_t config, std::uint8_t accel_config2, bool mpu6500);
double GyroRateHz(std::uint8_t config);

class Mpu6050 {
 public:
  // The chip's register map and bits, under this model's own names: kept
  // apart from the firmware's on purpose, so that a wrong address in the
  // sketch is not copied into the chip that is there to catch it.
  static constexpr std::uint8_t kAddress = 0x68;
  static constexpr std::uint8_t kSmplrtDiv = 0x19;
  static constexpr std::uint8_t kConfig = 0x1A;
  static constexpr std::uint8_t kGyroConfig = 0x1B;
  static constexpr std::uint8_t kAccelConfig = 0x1C;
  static constexpr std::uint8_t kAccelConfig2 = 0x1D;
  static constexpr std::uint8_t kAccelXoutH = 0x3B;  // X, Y, Z: two bytes each, high first
  static constexpr std::uint8_t kTempOutH = 0x41;
  static constexpr std::uint8_t kGyroXoutH = 0x43;  // X, Y, Z: two bytes each, high first
  static constexpr std::uint8_t kIntEnable = 0x38;
  static constexpr std::uint8_t kIntStatus = 0x3A;  // read-only; reading it clears it
  static constexpr std::uint8_t kPwrMgmt1 = 0x6B;
  static constexpr std::uint8_t kWhoAmI = 0x75;
  // 128 registers: the pointer keeps 7 bits and wraps.
  static constexpr std::uint8_t kRegisterMask = 0x7F;
  static constexpr std::uint8_t kDeviceReset = 0x80;  // in PWR_MGMT_1
  static constexpr std::uint8_t kSleep = 0x40;        // in PWR_MGMT_1
  static constexpr std::uint8_t kFchoiceB = 0x08;     // in ACCEL_CONFIG2: no low-pass
  // DATA_RDY_EN in INT_ENABLE; DATA_RDY_INT in INT_STATUS, set (when
  // enabled) as each sample is latched into the data registers.
  static constexpr std::uint8_t kDataReady = 0x01;
  // WHO_AM_I of an MPU-6050; anything else is taken for a 6500-family chip.
  static constexpr std::uint8_t kId6050 = 0x68;
  static constexpr double kTemperature = 25.0;  // degrees Celsius

  explicit Mpu6050(const Motion& motion, const SensorTerms& terms = SensorTerms::Ideal());

  // A START (or repeated START) with the 8-bit address byte (7-bit address
  // << 1, R/W in bit 0) at simulated time `seconds`. Returns whether the
  // chip answers (ACK): only when `present`, powered, not holding SDA, and
  // the address is its own. A read also brings the data registers up to
  // `seconds`.
  bool Start(std::uint8_t address_byte, bool present, double seconds);
  // A byte written by the master while selected: the first one after a
  // START sets the register pointer, the rest are stored from there on,
  // auto-incrementing. Returns the ACK (always, while selected).
  bool Write(std::uint8_t byte);
  // The next byte of a read, from the register pointer on. Reading
  // INT_STATUS clears it.
  std::uint8_t Read();
  void Stop() { selected_ = false; }

  // Power: off, it answers nothing; back on, all registers are at their
  // power-up values, asleep, data zero.
  void SetPowered(bool on);
  // Holds SDA low, as a chip does when the master went away in the middle
  // of a byte it was sending, until it has seen `pulses` clock pulses (1 to
  // 9) on SCL.
  void HoldSda(int pulses);
  void ClockPulse();

  bool selected() const { return selected_; }
  // Whether a read is under way: the chip drives SDA for the master.
  bool reading() const { return selected_ && reading_; }
  bool holding_sda() const { return sda_pulses_left_ > 0; }
  std::uint8_t pointer() const { return pointer_; }
  bool powered() const { return powered_; }
  bool asleep() const { return (regs_[kPwrMgmt1] & kSleep) != 0; }
  std::uint8_t reg(std::uint8_t r) const { return regs_[r & kRegisterMask]; }

 private:
  bool Is6500() const { return terms_.who_am_i != kId6050; }
  void PowerOnReset();
  void Sample(double seconds);
  // The readings before the low-pass at `seconds`: accel in g, gyro in deg/s.
  void Raw(double seconds, double accel[3], double gyro[3]);
  void Latch(const double accel[3], const double gyro[3]);
  // A new sample is in the data registers: DATA_RDY_INT, when enabled.
  void DataReady();
  void Put16(std::uint8_t reg, double value);

  Motion motion_;
  SensorTerms terms_;
  std::uint8_t regs_[128];
  std::uint8_t pointer_ = 0;
  bool selected_ = false;
  bool reading_ = false;
  bool pointer_pending_ = false;
  bool powered_ = true;
  int sda_pulses_left_ = 0;
  double now_ = 0;      // simulated time of the last START
  double woke_at_ = 0;  // when PWR_MGMT_1's sleep bit was last cleared

  // The filtered chain: internal samples since waking, and the low-pass's state.
  std::mt19937 rng_;
  std::normal_distribution<double> gauss_{0.0, 1.0};
  bool running_ = false;
  std::int64_t tick_ = 0;  // internal samples done, at the gyro's rate
  double tick_rate_ = 1000;
  // Unfiltered: the sample period the data registers were last read in.
  std::int64_t period_ = -1;
  double accel_state_[3] = {0, 0, 0}, gyro_state_[3] = {0, 0, 0};
};

}  // namespace nano_sim

// The pure part of the simulated sensor board: the motion it follows, the
// exact bytes of one line as the firmware prints it, and the junk that a bad
// link adds. No I/O here, so all of it is testable on its own.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace board_sim {

// Slow tilts like a hand turning the board: for each axis a sum of three
// sines with periods of a few seconds, plus a little sensor noise. The same
// seed gives the same sequence of readings.
class BoardMotion {
 public:
  static constexpr double kMaxPitch = 45.0;
  static constexpr double kMaxRoll = 60.0;

  explicit BoardMotion(std::uint32_t seed);

  // Pitch and roll in degrees at `seconds` after start, within
  // [-kMaxPitch, kMaxPitch] and [-kMaxRoll, kMaxRoll]. Each call draws fresh
  // noise, so calls must come in order for a run to repeat.
  void At(double seconds, double* pitch, double* roll);

 private:
  struct Wave {
    double amplitude;
    double period;
    double phase;
  };
  Wave pitch_[3];
  Wave roll_[3];
  std::mt19937 noise_;
};

// One line as the board prints it: pitch, TAB, roll, then CR LF (or LF alone),
// each number with two decimals and always "." as separator. Rounds half away
// from zero and keeps the sign of a tiny negative ("-0.00"), as the firmware's
// float printing does.
std::string FormatBoardLine(double pitch, double roll, bool lf_only);

// Writes `value` with two decimals into `out`, as FormatBoardLine does.
void AppendTwoDecimals(double value, std::string* out);

// Inserts 1 to 8 random bytes (any value 0 to 255) at a random place in `line`.
void InsertGarbage(std::string* line, std::mt19937* rng);

// What a burst received at the wrong baud rate looks like: 24 to 64 bytes,
// each 0 or with the high bit set, mostly the framing-error patterns
// 0x80, 0xC0, ... 0xFF that a too-slow sampling clock produces.
std::string WrongBaudBurst(std::mt19937* rng);

}  // namespace board_sim

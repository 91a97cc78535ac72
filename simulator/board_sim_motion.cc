// Motion, line format and link junk of the simulated sensor board.

#include "simulator/board_sim_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace board_sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// A value in [0, 1) from the generator; spelled out rather than taken from
// <random>'s distributions so that a seed gives the same run everywhere.
double Unit(std::mt19937* rng) { return (*rng)() / 4294967296.0; }

// Index in [0, n) from the generator.
std::uint32_t Below(std::mt19937* rng, std::uint32_t n) { return (*rng)() % n; }

}  // namespace

BoardMotion::BoardMotion(std::uint32_t seed) : noise_(seed ^ 0x9e3779b9u) {
  std::mt19937 rng(seed);
  // Amplitudes add up to just under the limits, so the noise rarely needs
  // clipping; periods of 2.5 to 13 s keep the tilts slow.
  const double pitch_amp[3] = {24.0, 13.0, 6.0};
  const double pitch_period[3] = {9.0, 4.5, 2.5};
  const double roll_amp[3] = {32.0, 18.0, 8.0};
  const double roll_period[3] = {11.0, 6.0, 3.0};
  for (int i = 0; i < 3; ++i) {
    pitch_[i] = {pitch_amp[i], pitch_period[i] * (0.85 + 0.3 * Unit(&rng)), kTwoPi * Unit(&rng)};
    roll_[i] = {roll_amp[i], roll_period[i] * (0.85 + 0.3 * Unit(&rng)), kTwoPi * Unit(&rng)};
  }
}

void BoardMotion::At(double seconds, double* pitch, double* roll) {
  auto sum = [seconds](const Wave* waves) {
    double v = 0;
    for (int i = 0; i < 3; ++i) {
      v += waves[i].amplitude * std::sin(kTwoPi * seconds / waves[i].period + waves[i].phase);
    }
    return v;
  };
  // Sum of four uniforms: close enough to the sensor's bell-shaped noise,
  // about 0.15 degrees spread.
  auto noise = [this] {
    double s = 0;
    for (int i = 0; i < 4; ++i) s += Unit(&noise_) - 0.5;
    return 0.25 * s;
  };
  *pitch = std::clamp(sum(pitch_) + noise(), -kMaxPitch, kMaxPitch);
  *roll = std::clamp(sum(roll_) + noise(), -kMaxRoll, kMaxRoll);
}

void AppendTwoDecimals(double value, std::string* out) {
  if (std::isnan(value)) {
    out->append("nan");
    return;
  }
  if (std::signbit(value)) out->push_back('-');
  double magnitude = std::fabs(value);
  if (std::isinf(magnitude) || magnitude >= 1e15) {
    out->append("inf");
    return;
  }
  // Hundredths as an integer, rounded half away from zero; integer digits
  // never depend on the locale.
  auto hundredths = static_cast<std::uint64_t>(std::floor(magnitude * 100.0 + 0.5));
  std::string whole = std::to_string(hundredths / 100);
  unsigned frac = static_cast<unsigned>(hundredths % 100);
  out->append(whole);
  out->push_back('.');
  out->push_back(static_cast<char>('0' + frac / 10));
  out->push_back(static_cast<char>('0' + frac % 10));
}

std::string FormatBoardLine(double pitch, double roll, bool lf_only) {
  std::string line;
  AppendTwoDecimals(pitch, &line);
  line.push_back('\t');
  AppendTwoDecimals(roll, &line);
  line.append(lf_only ? "\n" : "\r\n");
  return line;
}

void InsertGarbage(std::string* line, std::mt19937* rng) {
  std::uint32_t count = 1 + Below(rng, 8);
  std::string junk;
  for (std::uint32_t i = 0; i < count; ++i) junk.push_back(static_cast<char>(Below(rng, 256)));
  line->insert(Below(rng, static_cast<std::uint32_t>(line->size()) + 1), junk);
}

std::string WrongBaudBurst(std::mt19937* rng) {
  // Sampling too slowly sees mostly start bits and the line's idle level:
  // a run of zero bits followed by ones, or a zero byte on a break.
  static const unsigned char kFraming[] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
  std::uint32_t count = 24 + Below(rng, 41);
  std::string burst;
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char b = Below(rng, 10) < 7 ? kFraming[Below(rng, sizeof kFraming)]
                                         : static_cast<unsigned char>(0x80 | Below(rng, 128));
    burst.push_back(static_cast<char>(b));
  }
  return burst;
}

}  // namespace board_sim

#include "calibration/turns.h"

#include <cmath>

#include "calibration/least_squares.h"
#include "calibration/vec3.h"
#include "firmware/giroscopio/command.h"

namespace {

constexpr double kDegPerRad = 180 / M_PI;
// A gyro reading this close to the end of its range may have been cut off.
constexpr int kGyroLimit = 32000;
// Each term of the matrix is pulled towards the identity as a turn's error
// of this weight (a hundredth of its size, in radians): it settles terms the
// turns hardly see and leaves those they show.
constexpr double kIdentityWeight = 0.01;

struct Turn {
  size_t from, to;  // samples from + 1 to `to` turn gravity from still `k` to `k + 1`
  double start[3], end[3];
};

// Turns `u` as "up" turns seen from the board when it turns by `w` * `dt`
// (radians per second): by the rotation -w dt.
void TurnUp(double u[3], const double w[3], double dt) {
  const double a = vec3::Length(w) * dt;
  if (a < 1e-12) return;
  const double k[3] = {-w[0] * dt / a, -w[1] * dt / a, -w[2] * dt / a};
  vec3::Rotate(u, k, a);
}

// Where gravity lands after turn `t` through matrix `m` (row by row), the
// rates less `offset`.
void Land(const Turn& t, const std::vector<Sample>& samples, const double m[9],
          const double offset[3], double u[3]) {
  for (int i = 0; i < 3; ++i) u[i] = t.start[i];
  for (size_t s = t.from + 1; s <= t.to; ++s) {
    double g[3], w[3];
    for (int i = 0; i < 3; ++i)
      g[i] = static_cast<double>(samples[s].gyro[i]) / kCountsPerDps - offset[i];
    for (int i = 0; i < 3; ++i)
      w[i] = (m[3 * i] * g[0] + m[3 * i + 1] * g[1] + m[3 * i + 2] * g[2]) / kDegPerRad;
    TurnUp(u, w, kLineSeconds);
  }
}

// Whether the samples from + 1 to `to` came one after another, none lost,
// and none at the gyro's limit.
bool Whole(const std::vector<Sample>& samples, size_t from, size_t to) {
  for (size_t s = from + 1; s <= to; ++s) {
    if (samples[s].number != static_cast<uint8_t>(samples[s - 1].number + 1)) return false;
    for (int i = 0; i < 3; ++i)
      if (std::abs(samples[s].gyro[i]) >= kGyroLimit) return false;
  }
  return true;
}

}  // namespace

bool ParseSample(const std::string& words, Sample* out) {
  uint8_t b[13];
  if (!ParseHex(words.c_str(), b, sizeof b)) return false;
  out->number = b[0];
  auto at = [&b](int i) {
    return static_cast<int16_t>(static_cast<uint16_t>(b[1 + 2 * i] << 8 | b[2 + 2 * i]));
  };
  for (int i = 0; i < 3; ++i) {
    out->accel[i] = at(i);
    out->gyro[i] = at(3 + i);
  }
  return true;
}

bool FitTurns(const std::vector<Sample>& samples, const std::vector<size_t>& still_ends,
              const BoardCalibration& board, TurnFit* out) {
  const AccelCalibration& accel = board.accel;
  for (size_t k = 0; k < still_ends.size(); ++k) {
    if (still_ends[k] < static_cast<size_t>(kLinesPerMeasure) || still_ends[k] > samples.size())
      return false;
    if (k > 0 && still_ends[k] < still_ends[k - 1]) return false;
  }
  // Gravity in each still stretch.
  const double offset[3] = {board.gyro_offset[0], board.gyro_offset[1], board.gyro_offset[2]};
  std::vector<std::vector<double>> gravity;
  for (size_t end : still_ends) {
    double a[3] = {0, 0, 0};
    for (size_t s = end - kLinesPerMeasure; s < end; ++s)
      for (int i = 0; i < 3; ++i)
        a[i] += static_cast<double>(samples[s].accel[i]) / kCountsPerG / kLinesPerMeasure;
    const float raw[3] = {static_cast<float>(a[0]), static_cast<float>(a[1]),
                          static_cast<float>(a[2])};
    float g[3];
    ApplyCalibration(accel, raw, g);
    const double v[3] = {g[0], g[1], g[2]};
    const double n = vec3::Length(v);
    if (!(n > 0.5)) return false;
    gravity.push_back({v[0] / n, v[1] / n, v[2] / n});
  }
  std::vector<Turn> turns;
  std::vector<int> turn_of;  // for each pair of stills, its turn, or -1
  for (size_t k = 0; k + 1 < still_ends.size(); ++k) {
    Turn t;
    t.from = still_ends[k] - kLinesPerMeasure / 2;
    t.to = still_ends[k + 1] - kLinesPerMeasure / 2;
    for (int i = 0; i < 3; ++i) {
      t.start[i] = gravity[k][i];
      t.end[i] = gravity[k + 1][i];
    }
    if (t.to > t.from && Whole(samples, t.from, t.to)) {
      turn_of.push_back(static_cast<int>(turns.size()));
      turns.push_back(t);
    } else {
      turn_of.push_back(-1);
    }
  }
  if (static_cast<int>(turns.size()) < kMinTurns) return false;
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto residuals = [&](const double* m) {
    std::vector<double> r;
    for (const Turn& t : turns) {
      double u[3];
      Land(t, samples, m, offset, u);
      for (int i = 0; i < 3; ++i) r.push_back(u[i] - t.end[i]);
    }
    for (int i = 0; i < 9; ++i) r.push_back(kIdentityWeight * (m[i] - identity[i]));
    return r;
  };
  double m[9];
  if (!FitNine(residuals, identity, m)) return false;
  out->residuals.clear();
  for (int index : turn_of) {
    if (index < 0) {
      out->residuals.push_back(NAN);
      continue;
    }
    const Turn& t = turns[static_cast<size_t>(index)];
    double u[3];
    Land(t, samples, m, offset, u);
    const double dot = vec3::Dot(u, t.end);
    out->residuals.push_back(std::acos(std::fmin(1.0, dot / vec3::Length(u))) * kDegPerRad);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out->matrix[i][j] = static_cast<float>(m[3 * i + j]);
  out->used = static_cast<int>(turns.size());
  return true;
}

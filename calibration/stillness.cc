/*
 * Judges from the board's one-second measurements whether a pose is usable. ParseSecond fills a
 * Second, Add sums it and weighs the standard error so far, and Mean divides the sums on demand.
 * TurningPose keeps no state and compares the gyro means of several poses.
 */
#include "calibration/stillness.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

bool ParseSecond(const std::string& words, Second* out) {
  std::istringstream in(words);
  in.imbue(std::locale::classic());
  Second s;
  in >> s.accel[0] >> s.accel[1] >> s.accel[2] >> s.gyro[0] >> s.gyro[1] >> s.gyro[2] >> s.spread >>
      s.gyro_range;
  std::string more;
  // A ninth word is refused too, and `out` is left untouched on failure.
  if (!in || (in >> more)) return false;
  *out = s;
  return true;
}

void PoseMeasure::Clear() {
  n_ = 0;
  spread_sq_ = 0;
  for (int i = 0; i < 3; ++i) accel_[i] = gyro_[i] = 0;
}

PoseMeasure::Verdict PoseMeasure::Add(const Second& s) {
  last_range_ = s.gyro_range;
  last_spread_ = s.spread;
  if (s.gyro_range > kMaxGyroRange) {
    Clear();
    return kTurned;
  }
  ++n_;
  for (int i = 0; i < 3; ++i) {
    accel_[i] += s.accel[i];
    gyro_[i] += s.gyro[i];
  }
  spread_sq_ += s.spread * s.spread;
  const double error = Error();
  // The sums stay after kDone for Mean to read; another Add would extend the same pose.
  if (error <= kGoodError) return kDone;
  if (n_ < kMaxSeconds) return kMore;
  if (error <= kWorstError) return kDone;
  // Taken before Clear, which zeroes both the sum and the count.
  last_spread_ = std::sqrt(spread_sq_ / n_);
  Clear();
  return kShaking;
}

void PoseMeasure::Mean(double accel[3], double gyro[3]) const {
  for (int i = 0; i < 3; ++i) {
    accel[i] = n_ ? accel_[i] / n_ : 0;
    gyro[i] = n_ ? gyro_[i] / n_ : 0;
  }
}

double PoseMeasure::Error() const {
  if (n_ == 0) return INFINITY;
  // The lines' spread over all the seconds, as if each line were
  // independent: vibration is far faster than a line, so near enough.
  return std::sqrt(spread_sq_ / n_) / std::sqrt(static_cast<double>(n_) * kLinesPerSecond);
}

int TurningPose(const double (*gyro)[3], int n, double* departure) {
  *departure = 0;
  // The median of two poses is their midpoint, equally far from both, so neither stands out.
  if (n < 3) return -1;
  double median[3];
  for (int i = 0; i < 3; ++i) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) v[static_cast<size_t>(p)] = gyro[p][i];
    std::sort(v.begin(), v.end());
    const size_t half = v.size() / 2;
    // For 0.1, 0.2, 0.3 and 5 this gives 0.25: the outlier barely shifts it.
    median[i] = v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
  }
  int worst = -1;
  for (int p = 0; p < n; ++p) {
    const double d =
        std::hypot(gyro[p][0] - median[0], gyro[p][1] - median[1], gyro[p][2] - median[2]);
    if (d > kMaxGyroDeparture && d > *departure) {
      *departure = d;
      worst = p;
    }
  }
  return worst;
}

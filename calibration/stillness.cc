#include "calibration/stillness.h"

#include <cmath>
#include <sstream>

bool ParseSecond(const std::string& words, Second* out) {
  std::istringstream in(words);
  in.imbue(std::locale::classic());
  Second s;
  in >> s.accel[0] >> s.accel[1] >> s.accel[2] >> s.gyro[0] >> s.gyro[1] >> s.gyro[2] >> s.spread >>
      s.gyro_range;
  std::string more;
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
  if (error <= kGoodError) return kDone;
  if (n_ < kMaxSeconds) return kMore;
  if (error <= kWorstError) return kDone;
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

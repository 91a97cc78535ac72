/*
 * Turns screen resolution into a factor for layout lengths: 144 dpi gives 1.5, so 5 becomes 8.
 */
#include "toolkit/scaling.h"

#include <cmath>

double ScaleFactor(double dpi) {
  constexpr double kDesignDpi = 96.0;
  if (!(dpi > 0) || !std::isfinite(dpi)) return 1.0;
  return dpi / kDesignDpi;
}

int Scaled(int length, double factor) { return static_cast<int>(std::lround(length * factor)); }

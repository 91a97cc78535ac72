/*
 * Splits an argument that begins with "--" at its first "=", and accepts a number only when strtod
 * consumes the whole text.
 */
#include "simulator/sim_command_line.h"

#include <errno.h>

#include <cmath>
#include <cstdlib>

namespace sim {

bool CommandLine::Next() {
  if (++i_ >= argc_) return false;
  name_ = argv_[i_];
  value_ = nullptr;
  const std::string::size_type eq = name_.find('=');
  if (name_.rfind("--", 0) == 0 && eq != std::string::npos) {
    // Points into argv, so "--rate=" gives an empty value, not null, and Value() then leaves the
    // next argument alone.
    value_ = argv_[i_] + eq + 1;
    name_.resize(eq);
  }
  return true;
}

const char* CommandLine::Value() {
  if (value_ == nullptr && i_ + 1 < argc_) value_ = argv_[++i_];
  return value_;
}

bool ParseNumber(const std::string& text, double* out) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(start, &end);
  if (end == start || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace sim

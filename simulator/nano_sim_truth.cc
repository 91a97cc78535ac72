/*
 * Assembles printed bytes into lines, keeps the angles of the latest one that parses, and writes
 * them beside the true angles at each sensor read. Parsing goes on without an open file; only the
 * rows need one.
 */
#include "simulator/nano_sim_truth.h"

namespace nano_sim {

namespace {

// Longer lines are no angles; only their start is kept.
constexpr std::size_t kLongestLine = 64;

}  // namespace

TruthLog::~TruthLog() { Close(); }

bool TruthLog::Open(const std::string& path, std::string* error) {
  Close();
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    *error = "cannot write " + path;
    return false;
  }
  std::fprintf(file_, "# time\ttrue_pitch\ttrue_roll\tprinted_pitch\tprinted_roll\tlines\n");
  return true;
}

bool TruthLog::Close() {
  if (file_ == nullptr) return true;
  // Asked before fclose, which ends the stream; fclose then reports a failure to flush what was
  // still buffered.
  const bool ok = !std::ferror(file_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok && closed;
}

void TruthLog::Printed(char c) {
  if (c != '\n') {
    if (line_.size() < kLongestLine) line_.push_back(c);
    return;
  }
  double pitch, roll;
  // Text after the second number is ignored; a line that does not parse leaves the earlier angles
  // standing.
  if (std::sscanf(line_.c_str(), "%lf\t%lf", &pitch, &roll) == 2) {
    printed_ = true;
    pitch_ = pitch;
    roll_ = roll;
    ++lines_;
  }
  line_.clear();
}

void TruthLog::Restarted() {
  line_.clear();
  // The count is kept, so rows later resume from the old total.
  printed_ = false;
}

void TruthLog::SensorRead(double seconds, const BoardState& state) {
  if (file_ == nullptr) return;
  double pitch, roll;
  TrueAngles(state, &pitch, &roll);
  if (printed_) {
    std::fprintf(file_, "%.4f\t%.3f\t%.3f\t%.2f\t%.2f\t%llu\n", seconds, pitch, roll, pitch_, roll_,
                 static_cast<unsigned long long>(lines_));
  } else {
    std::fprintf(file_, "%.4f\t%.3f\t%.3f\t-\t-\t0\n", seconds, pitch, roll);
  }
}

}  // namespace nano_sim

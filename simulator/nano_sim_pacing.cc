/*
 * Measures lag against a movable anchor, and forgives it whole once it passes the limit.
 */
#include "simulator/nano_sim_pacing.h"

namespace nano_sim {

Pacer::Pacer(std::int64_t start_wall_ns, std::int64_t max_lag_ns)
    : start_wall_ns_(start_wall_ns), anchor_ns_(start_wall_ns), max_lag_allowed_ns_(max_lag_ns) {}

void Pacer::Reached(std::int64_t sim_ns, std::int64_t wall_ns) {
  std::int64_t lag = wall_ns - (anchor_ns_ + sim_ns);
  if (lag > max_lag_allowed_ns_) {
    // Anchor 0, limit 1 s: 2 s reached at 3.5 s moves it to 1.5 s.
    anchor_ns_ = wall_ns - sim_ns;
    ++slips_;
    lag = 0;
  }
  lag_ns_ = lag;
  if (lag > max_lag_ns_seen_) max_lag_ns_seen_ = lag;
}

}  // namespace nano_sim

// Real-time pace for the simulated Nano: the simulation runs in short
// slices, and a slice may only start once the wall clock has reached the
// simulated time at which it ends, so nothing it produces comes out early.
// Pure arithmetic on nanoseconds: the caller reads the clock and sleeps.
#pragma once

#include <cstdint>

namespace nano_sim {

class Pacer {
 public:
  // `start_wall_ns` is the wall time of simulated time 0. When the
  // simulation falls more than `max_lag_ns` behind (the machine was busy),
  // it carries on from the current wall time instead of running flat out to
  // catch up, which would bunch its output together.
  Pacer(std::int64_t start_wall_ns, std::int64_t max_lag_ns);

  // The wall time to wait for before running the slice that ends at
  // simulated time `sim_end_ns`.
  std::int64_t StartAt(std::int64_t sim_end_ns) const { return anchor_ns_ + sim_end_ns; }

  // Notes that the simulation reached `sim_ns` at wall time `wall_ns`.
  void Reached(std::int64_t sim_ns, std::int64_t wall_ns);

  // How far the simulation was behind at the last Reached(), and at most
  // since the start (both after catch-ups are taken out).
  std::int64_t lag_ns() const { return lag_ns_; }
  std::int64_t max_lag_ns() const { return max_lag_ns_seen_; }
  // How often it gave up catching up, and how much wall time that left
  // unsimulated in all.
  std::int64_t slips() const { return slips_; }
  std::int64_t slipped_ns() const { return anchor_ns_ - start_wall_ns_; }

 private:
  std::int64_t start_wall_ns_;
  std::int64_t anchor_ns_;  // wall time of simulated time 0, after slips
  std::int64_t max_lag_allowed_ns_;
  std::int64_t lag_ns_ = 0;
  std::int64_t max_lag_ns_seen_ = 0;
  std::int64_t slips_ = 0;
};

}  // namespace nano_sim

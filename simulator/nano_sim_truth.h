// The simulated Nano's truth log: at each read of the sensor's data, the
// attitude the board really has beside what the firmware printed last, so
// the firmware can be judged by simulated time. Pure: fed with the bytes
// the firmware prints and the moments it reads the sensor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "simulator/nano_sim_mpu6050.h"

namespace nano_sim {

class TruthLog {
 public:
  TruthLog() = default;
  ~TruthLog();
  TruthLog(const TruthLog&) = delete;
  TruthLog& operator=(const TruthLog&) = delete;

  // Starts the log at `path` with its header line. False, with why in
  // `error`, when the file cannot be written.
  bool Open(const std::string& path, std::string* error);
  // Ends the log. False when not all of it could be written.
  bool Close();

  // A byte the firmware printed. Each line of two numbers, "pitch TAB
  // roll", counts as printed, and its angles stand until the next one.
  void Printed(char c);
  // The firmware started again: its last line no longer stands.
  void Restarted();
  // The firmware reads the sensor's data at simulated time `seconds`, the
  // board being at `state`: a row of time, true pitch and roll, printed
  // pitch and roll and lines printed so far (before a line stands: "-",
  // "-" and 0). Nothing without an open log.
  void SensorRead(double seconds, const BoardState& state);

 private:
  std::FILE* file_ = nullptr;
  std::string line_;  // the line being printed
  bool printed_ = false;
  double pitch_ = 0, roll_ = 0;
  std::uint64_t lines_ = 0;
};

}  // namespace nano_sim

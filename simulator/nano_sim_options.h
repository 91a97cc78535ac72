// The simulated Nano's command line: what it is asked to simulate, read
// into Options by pure code (no simavr), so every option is testable on
// its own. Printing the usage or the fault is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/nano_sim_mpu6050.h"
#include "simulator/sim_command_line.h"

namespace nano_sim {

// The text --help prints.
extern const std::string kUsage;

// A fault of the sensor from `start` for `length` simulated seconds. A
// held SDA has no length (`pulses` ends it), nor has a sensor that falls
// asleep (the firmware wakes it).
struct Fault {
  enum Kind { kPowerLoss, kStuckSda, kNack, kSleep, kZeroData } kind;
  double start = 0, length = 0;
  int pulses = 9;
  bool begun = false, ended = false;
};

// A Nano's bootloader: its name on the command line, the boot section its
// fuses give it (the reset vector goes there) and the serial speed it
// talks at.
struct Bootloader {
  const char* name;
  std::uint32_t start;
  std::uint32_t baud;
};
// The two that Nanos come with: optiboot, and the older one. Null if
// `name` is neither.
const Bootloader* FindBootloader(const std::string& name);

struct Options {
  // Motion: held at an attitude (degrees), a sine, or a script's file.
  double pitch = 0, roll = 0;
  bool sine = false;
  double amplitude = 0, period = 0;
  std::string script;
  // The sensor.
  SensorTerms terms = SensorTerms::Ideal();
  double sensor_after = 0;  // simulated seconds; negative: never
  std::vector<Fault> faults;
  // The board.
  const Bootloader* bootloader = nullptr;  // none
  bool blank = false;
  double boot_wait = 1.0;  // seconds
  std::string eeprom;
  std::uint64_t cut_eeprom = 0;  // 0: never
  double cut_at = -1;            // simulated seconds; negative: never
  double cut_length = 0.5;       // seconds
  // Running.
  bool fast = false;
  double stop_after = -1;  // simulated seconds; negative: never
  std::string truth;
  std::string link;
  std::string report_stack;  // where to write the deepest stack at the end
  std::string elf;
};

// Reads the command line into `o`. kHelp when --help was asked for; kBad
// with what is wrong in `error`, as one line after "nano_sim: ".
sim::Parsed ParseOptions(int argc, char** argv, Options* o, std::string* error);

}  // namespace nano_sim

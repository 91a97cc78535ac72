// The simulated Nano: the board's real firmware (its .elf) running on a
// simulated ATmega328P at 16 MHz, with a simulated MPU-6050 on its I2C bus
// and its serial port bridged to a pseudo-terminal, at real-time pace, so
// the program can connect to it as to the real board.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "simulator/nano_sim_options.h"
#include "simulator/nano_sim_run.h"

int main(int argc, char** argv) {
  nano_sim::Options options;
  std::string error;
  switch (nano_sim::ParseOptions(argc, argv, &options, &error)) {
    case sim::Parsed::kHelp:
      std::fputs(nano_sim::kUsage.c_str(), stdout);
      return EXIT_SUCCESS;
    case sim::Parsed::kBad:
      std::fprintf(stderr, "nano_sim: %s\n", error.c_str());
      return EXIT_FAILURE;
    case sim::Parsed::kRun:
      break;
  }
  return nano_sim::Run(options) ? EXIT_SUCCESS : EXIT_FAILURE;
}

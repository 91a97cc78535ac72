// The simulated Nano's run: the board made from the options, then slices
// of simulation paced by the wall clock, with the pty's reader followed
// (opening the port resets the board) and power cut as asked.
#pragma once

#include "simulator/nano_sim_options.h"

namespace nano_sim {

// Runs until a stop signal or the simulated time asked for, then writes
// the summary on stderr. False after printing why the run failed.
bool Run(const Options& o);

}  // namespace nano_sim

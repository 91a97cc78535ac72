#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it. Without a board
# at /dev/ttyUSB0 it also starts the simulated board and says which path to
# type into "Puerto Serie/USB"; closing the program ends the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target giroscopio board_sim

sim_pid=$(tools/board-or-simulator.sh /dev/ttyUSB0 build/tools/board_sim)
if [ -n "$sim_pid" ]; then
  trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
fi
build/app/giroscopio "$@"

#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it. Without a board
# at /dev/ttyUSB0 it also starts the simulated board and says which path to
# type into "Puerto Serie/USB"; closing the program ends the simulator.
# With --nano first, that simulated board is the real firmware running on a
# simulated Nano (see "La placa" in the README).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = "--nano" ]; then
  shift
  cmake --build build -j "$(nproc)" --target giroscopio nano_sim firmware
  link=${XDG_RUNTIME_DIR:-/tmp}/giroscopio-nano-$(id -u)
  sim=(build/simulator/nano_sim --sine 30:8 --link "$link" build/firmware/giroscopio.elf)
else
  cmake --build build -j "$(nproc)" --target giroscopio board_sim
  sim=(build/simulator/board_sim)
fi

sim_pid=$(tools/board-or-simulator.sh /dev/ttyUSB0 "${sim[@]}")
if [ -n "$sim_pid" ]; then
  trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
fi
build/app/giroscopio "$@"

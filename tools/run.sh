#!/usr/bin/env bash
# Installs what building and running the program need, builds it (without
# the tests and benchmarks) in build-run/ and starts it. Without a board at
# /dev/ttyUSB0 it also starts the simulated board and says which path to
# type into "Puerto Serie/USB"; closing the program ends the simulator.
# With --nano first, that simulated board is the real firmware running on a
# simulated Nano (see "La placa" in the README); only then are the AVR
# toolchain and simavr installed.
set -euo pipefail
cd "$(dirname "$0")/.."
nano=false
if [ "${1:-}" = "--nano" ]; then
  nano=true
  shift
fi
if $nano; then tools/install-deps.sh --nano; else tools/install-deps.sh --run; fi
# A tree of its own: build/ is tools/test.sh's, with the benchmarks.
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIROSCOPIO_TESTS=OFF \
  -DGIROSCOPIO_BENCH=OFF >/dev/null
if $nano; then
  cmake --build build-run -j "$(nproc)" --target giroscopio nano_sim firmware
  link=${XDG_RUNTIME_DIR:-/tmp}/giroscopio-nano-$(id -u)
  sim=(build-run/simulator/nano_sim --sine 30:8 --link "$link" build-run/firmware/giroscopio.elf)
else
  cmake --build build-run -j "$(nproc)" --target giroscopio board_sim
  sim=(build-run/simulator/board_sim)
fi

sim_pid=$(tools/board-or-simulator.sh /dev/ttyUSB0 "${sim[@]}")
if [ -n "$sim_pid" ]; then
  trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
fi
build-run/app/giroscopio "$@"

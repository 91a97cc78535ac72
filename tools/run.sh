#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIROSCOPIO_TESTS=OFF -DGIROSCOPIO_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target giroscopio
exec build/app/giroscopio "$@"

#!/usr/bin/env bash
# Installs what is needed, checks the C++ formatting and the shell scripts,
# builds, and runs every test: the threading tests
# under ThreadSanitizer, all others under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a short while, a plain
# build of the program and the benchmarks, and the Debian package with its
# lintian check. Needs no display: it starts Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

# Formatting and scripts first: quick, and a finding fails the run.
tools/lint.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}

# Each build builds what is used of it: the plain one the program, the
# board's and the benchmarks (no test runs there), the ThreadSanitizer one
# the threading tests only.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIROSCOPIO_TESTS=OFF >/dev/null
cmake --build build -j "$jobs"

# The sanitizer builds keep line tables only (-g1): their reports still name
# each frame's function, file and line, inlined ones too, and they build a
# quarter faster than with full debugging information.
lines_only=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

cmake -S . -B build-tsan -DGIROSCOPIO_SANITIZE=thread -DGIROSCOPIO_BENCH=OFF "${lines_only[@]}" >/dev/null
cmake --build build-tsan -j "$jobs" --target threading_tests

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DGIROSCOPIO_FUZZ=ON -DGIROSCOPIO_BENCH=OFF \
  -DGIROSCOPIO_TESTS=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
tools/run-fuzzers.sh build-fuzz "$fuzz_seconds"

cmake -S . -B build-asan -DGIROSCOPIO_SANITIZE=address -DGIROSCOPIO_BENCH=OFF "${lines_only[@]}" \
  >/dev/null
cmake --build build-asan -j "$jobs"

# The Debian package: built from a copy of the tree and checked with lintian.
# (tools/package.sh --chroot also installs it in a clean Debian 12 root; too
# slow for every run.)
tools/package.sh

export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"

echo "== threading tests (ThreadSanitizer)"
tools/with-xvfb.sh ctest --test-dir build-tsan -L threading --output-on-failure -j "$jobs"
echo "== all other tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
# Most of these wait on partners that keep real time (a simulated board at
# the line's pace, avrdude, Orca, sway, their X servers): one at a time per
# core they kept two cores a quarter busy, so twice as many run at once.
# Tests that draw on the shared X server still take turns.
tools/with-xvfb.sh ctest --test-dir build-asan -LE threading --output-on-failure -j "$((2 * jobs))"

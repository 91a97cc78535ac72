#!/usr/bin/env bash
# How long after the sensor latches a sample the board's firmware reads it:
# the firmware's .elf runs on the simulated Nano (perfect sensor: it latches
# a sample every 5 ms from time 0 on) faster than real time, and nano_sim's
# truth log gives the simulated time of every read of the sensor's data.
# Each read's delay is its time past the last 5 ms; printed in ms over
# 2..20 s, with no calibration stored and with a typical module's
# calibration stored (the record makes every line's work longer).
#
# Usage: bench/read_delay.sh [--elf FIRMWARE.elf] [--build-dir DIR]
#   --elf        the firmware to measure (default BUILD/firmware/giroscopio.elf)
#   --build-dir  where nano_sim and bench/calibration_image are built
#                (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
invocation="$*"

build="build"
elf=""
# shellcheck source=bench/options.sh
source bench/options.sh
bench_options "$@" -- --elf elf --build-dir build
nano="$build/simulator/nano_sim"
image="$build/bench/calibration_image"
elf=${elf:-"$build/firmware/giroscopio.elf"}
bench_require "$nano" "$image" "$elf"

bench_scratch

"$image" "$tmp/calibrated.eeprom"
printf '| %s | %s | %s | %s | %s |\n|---|---|---|---|---|\n' "Calibration stored" "reads" \
  "delay min (ms)" "mean (ms)" "max (ms)"
for stored in none typical; do
  args=()
  [ "$stored" = typical ] && args=(--eeprom "$tmp/calibrated.eeprom")
  "$nano" --fast --stop-after 20 --sensor perfect --truth "$tmp/$stored.truth" \
    "${args[@]+"${args[@]}"}" "$elf" >/dev/null 2>"$tmp/$stored.err" ||
    { cat "$tmp/$stored.err" >&2; exit 1; }
  # Times to a tenth of a millisecond: the delay in tenths is the time's
  # tenths modulo 50.
  awk -v stored="$stored" '/^#/ { next } $1 >= 2 {
      d = int($1 * 10000 + 0.5) % 50 / 10; n++; s += d
      if (n == 1 || d < lo) lo = d; if (n == 1 || d > hi) hi = d }
    END { printf "| %s | %d | %.1f | %.2f | %.1f |\n", stored, n, lo, s / n, hi }' "$tmp/$stored.truth"
done
echo
echo "(bench/read_delay.sh $invocation)"

#!/usr/bin/env bash
# How long flashing takes through each Nano bootloader: tools/flash.sh
# writes giroscopio.hex with avrdude onto a blank simulated Nano (which runs
# in real time, with the chip's times for each flash page), from the
# command to "Grabado", finding the bootloader's speed first (the old one's
# 57600 baud, then optiboot's 115200). As the floor, the same avrdude run
# alone at the bootloader's own speed. Median of the runs.
#
# Usage: bench/flash_time.sh [--runs N] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

runs=3
build="build"
# shellcheck source=bench/options.sh
source bench/options.sh
bench_options "$@" -- --runs runs --build-dir build
nano="$build/simulator/nano_sim"
hex="$build/firmware/giroscopio.hex"
bench_require "$nano" "$hex"
command -v avrdude >/dev/null || { echo "avrdude is not installed" >&2; exit 1; }

bench_scratch
sim=
now() { printf '%s\n' "$EPOCHREALTIME"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# start_blank BOOTLOADER: a blank simulated Nano at $tmp/nano.
start_blank() {
  "$nano" --bootloader "$1" --blank --link "$tmp/nano" >"$tmp/out" 2>/dev/null &
  sim=$!
  pids=("$sim")
  for _ in $(seq 200); do
    [ -s "$tmp/out" ] && return 0
    sleep 0.05
  done
  echo "nano_sim did not start" >&2
  exit 1
}
stop_sim() {
  kill "$sim"
  wait "$sim" || true
  sim=
  pids=()
}

size=0
while read -r record; do
  [ "${record:7:2}" = "00" ] && size=$((size + 16#${record:1:2}))
done <"$hex"
echo "Flashing $hex ($size bytes) onto a blank simulated Nano, $runs runs each:"
for bootloader in optiboot old; do
  baud=115200
  [ "$bootloader" = old ] && baud=57600
  whole=()
  alone=()
  for _ in $(seq "$runs"); do
    start_blank "$bootloader"
    t0=$(now)
    tools/flash.sh "$tmp/nano" "$hex" 2>"$tmp/said" || { cat "$tmp/said" >&2; exit 1; }
    whole+=("$(awk "BEGIN { print $(now) - $t0 }")")
    stop_sim
    start_blank "$bootloader"
    t0=$(now)
    avrdude -p atmega328p -c arduino -P "$tmp/nano" -b "$baud" -D -U "flash:w:$hex:i" \
      2>"$tmp/said" || { cat "$tmp/said" >&2; exit 1; }
    alone+=("$(awk "BEGIN { print $(now) - $t0 }")")
    stop_sim
  done
  printf '  %-9s tools/flash.sh %.1f s (avrdude alone at %s baud: %.1f s)\n' "$bootloader" \
    "$(printf '%s\n' "${whole[@]}" | median)" "$baud" "$(printf '%s\n' "${alone[@]}" | median)"
done
echo "Reproduce: bench/flash_time.sh --runs $runs"

#!/usr/bin/env bash
# The sketch folder built as Debian's Arduino IDE builds it: Debian's
# arduino-builder with the core and Wire from arduino-core-avr, for
# «Arduino Nano» with each processor choice (the current bootloader and the
# old one), and firmware/platform.local.txt next to the core's platform.txt
# as the README says. Each build fits the Nano, has the size of the
# project's own build, and its firmware streams its lines on the simulated
# Nano.
# Usage: ide_build_test.sh <repo root> <giroscopio.hex> <nano_sim>
set -euo pipefail
root=$1
hex=$2
nano_sim=$3
tmp=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=tests/support/nano_sim.sh
source "$root/tests/support/nano_sim.sh"

command -v arduino-builder >/dev/null ||
  fail "arduino-builder is not installed (tools/install-deps.sh --test)"
core=/usr/share/arduino/hardware/arduino/avr
[ -f "$core/platform.txt" ] || fail "no Arduino core at $core (arduino-core-avr)"

# The IDE's hardware folder: the core as installed, with the file added.
mkdir -p "$tmp/hardware/arduino/avr"
for entry in "$core"/*; do ln -s "$entry" "$tmp/hardware/arduino/avr/"; done
cp "$root/firmware/platform.local.txt" "$tmp/hardware/arduino/avr/"

size=0
while read -r record; do
  [ "${record:7:2}" = "00" ] && size=$((size + 16#${record:1:2}))
done <"$hex"

for cpu in atmega328 atmega328old; do
  build="$tmp/build-$cpu"
  mkdir "$build"
  # As the IDE calls it (its own platform.txt, for the tags of the sketch's
  # functions, lives with arduino-builder).
  arduino-builder -compile -hardware "$tmp/hardware" -hardware /usr/share/arduino-builder \
    -tools /usr/share/arduino-builder -fqbn "arduino:avr:nano:cpu=$cpu" -ide-version 10819 \
    -warnings none -prefs build.warn_data_percentage=75 -build-path "$build" \
    "$root/firmware/giroscopio/giroscopio.ino" >"$tmp/said" 2>&1 ||
    fail "$cpu: the IDE's build failed: $(tail -n 20 "$tmp/said")"
  grep -q "Sketch uses $size bytes" "$tmp/said" ||
    fail "$cpu: not the $size bytes of the project's build: $(grep "Sketch uses" "$tmp/said")"

  start_nano "$nano_sim" "$tmp/nano" "$build/giroscopio.ino.elf"
  streams "$tmp/nano" "$cpu"
  kill "$sim"
  wait "$sim" || fail "$cpu: nano_sim failed: $(cat "$tmp/err")"
  sim=
  echo "$cpu: built as the IDE builds it ($size bytes), streaming"
done

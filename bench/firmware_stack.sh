#!/usr/bin/env bash
# How deep the board's firmware takes its stack, and how much RAM that
# leaves: the firmware's .elf runs on the simulated Nano (typical module)
# with --report-stack, which keeps the lowest stack pointer after every
# instruction, through what a user does with the board: a session of
# lines (a reader on the port while the board swings), then, on a board
# holding a calibration, the calibration tool's --leer, --nivel and
# --borrar, and a full calibration with its turns, the tool guided through
# its poses as bench/sensor_accuracy.sh guides it. All in real time, about
# 3 minutes. Prints the flash and static RAM (avr-size) and a Markdown
# table: each scenario's deepest stack and the bytes left free between it
# and the static data.
#
# Usage: bench/firmware_stack.sh [--seconds N] [--build-dir DIR]
#   --seconds    how long the session of lines lasts (default 20)
#   --build-dir  where nano_sim, the firmware and giroscopio-calibrar are
#                built (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
invocation="$*"

seconds=20
build="build"
# shellcheck source=bench/options.sh
source bench/options.sh
bench_options "$@" -- --seconds seconds --build-dir build
nano="$build/simulator/nano_sim"
elf="$build/firmware/giroscopio.elf"
calibrator="$build/calibration/giroscopio-calibrar"
bench_require "$nano" "$elf" "$calibrator"
command -v avr-size >/dev/null || { echo "avr-size is not installed" >&2; exit 1; }

bench_scratch

# shellcheck source=bench/calibrate.sh
source bench/calibrate.sh

# Starts nano_sim for scenario $1 with its stack report in $tmp/$1.stack
# and its port at $tmp/$1.port; the further arguments are more options.
# Sets sim to its pid once the port is there.
sim=""
sim_name=""
start_sim() {
  local name=$1
  shift
  sim_name=$name
  "$nano" --sensor typical --link "$tmp/$name.port" --report-stack "$tmp/$name.stack" "$@" \
    "$elf" >"$tmp/$name-nano.out" 2>"$tmp/$name-nano.err" &
  sim=$!
  pids+=("$sim")
  wait_for 5 test -L "$tmp/$name.port" ||
    { echo "nano_sim made no port:" >&2; cat "$tmp/$name-nano.err" >&2; exit 1; }
}

# Ends that nano_sim: it writes its stack report as it goes.
stop_sim() {
  kill "$sim"
  wait "$sim" || { echo "nano_sim failed:" >&2; cat "$tmp/$sim_name-nano.err" >&2; exit 1; }
}

# The calibration tool with its options $2... on a board holding the full
# calibration's record, for scenario $1; Enter is there for --nivel's one
# pose, the board lying level and still.
tool() {
  local name=$1
  shift
  cp "$tmp/full.eeprom" "$tmp/$name.eeprom"
  start_sim "$name" --eeprom "$tmp/$name.eeprom"
  echo | "$calibrator" --eventos "$@" "$tmp/$name.port" >"$tmp/$name.out" 2>"$tmp/$name.err" ||
    { echo "giroscopio-calibrar $* failed:" >&2; cat "$tmp/$name.out" "$tmp/$name.err" >&2; exit 1; }
  stop_sim
}

echo "A full calibration (real time, about 2 min)..." >&2
plan_poses
calibrate full 0 "0 vibration 0 0 0 0 0 0" 10 --report-stack "$tmp/full.stack"
[ -e "$tmp/full.eeprom" ] || exit 1
grep -q '^guardado ' "$tmp/full.out" || { echo "the calibration stored nothing" >&2; exit 1; }

echo "The tool's --leer, --nivel and --borrar..." >&2
tool leer --leer
tool nivel --nivel
tool borrar --borrar

echo "A session of $seconds s of lines..." >&2
start_sim session --sine 30:4
{ stty 115200 raw -echo && timeout "$seconds" cat; } <"$tmp/session.port" >"$tmp/session.lines" || true
stop_sim
lines=$(tr -cd '\n' <"$tmp/session.lines" | wc -c)
[ "$lines" -gt 0 ] || { echo "the session brought no lines" >&2; exit 1; }

# The bytes on scenario $1's report line that starts with $2.
figure() { sed -n "s/^$2: \(-\{0,1\}[0-9]*\) bytes.*/\1/p" "$tmp/$1.stack"; }

read -r text data bss _ < <(avr-size "$elf" | awk 'NR == 2')
echo "Firmware $elf: flash $((text + data)) bytes (text + data) of the 30720 the bootloader" \
  "leaves; static RAM $((data + bss)) bytes (data + bss) of 2048, ending at" \
  "$(awk -F': ' '/^end of static data/ { print $2 }' "$tmp/full.stack")."
echo
echo "| Scenario | Deepest stack (B) | Free (B) |"
echo "|---|---|---|"
row() { printf '| %s | %s | %s |\n' "$1" "$(figure "$2" "deepest stack")" "$(figure "$2" "free between them")"; }
row "session of $seconds s, $lines lines, swinging (--sine 30:4)" session
row "giroscopio-calibrar --leer" leer
row "giroscopio-calibrar --nivel" nivel
row "giroscopio-calibrar --borrar" borrar
row "giroscopio-calibrar, full calibration with its turns ($(grep -c '^medida ' "$tmp/full.out") poses)" full
echo "Reproduce: bench/firmware_stack.sh${invocation:+ $invocation}"

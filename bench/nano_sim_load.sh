#!/usr/bin/env bash
# CPU cost and timing of the simulated Nano (the real firmware on simavr),
# against the plain simulated board sending the same 50 lines a second,
# both read by a reader on their pty over the same seconds. CPU time comes
# from /proc/*/schedstat; the simulated time and the lag behind the wall
# clock from nano_sim's own summary; the line rates from what each reader
# got over the measured seconds, against the 50 asked.
#
# Usage: bench/nano_sim_load.sh [--seconds N] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

seconds=60
build="build-release"
# shellcheck source=bench/options.sh
source bench/options.sh
bench_options "$@" -- --seconds seconds --build-dir build
nano="$build/simulator/nano_sim"
board="$build/simulator/board_sim"
elf="$build/firmware/giroscopio.elf"
bench_require "$nano" "$board" "$elf"

bench_scratch

cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%.0f\n", sum }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
now() { printf '%s\n' "$EPOCHREALTIME"; }
lines_in() { tr -cd '\n' <"$1" | wc -c; }

# Starts "$@" in the background with stdout to $tmp/$name.out and stderr to
# $tmp/$name.err, then a reader on the path it prints. Sets the variable
# named $name to its pid.
start() {
  local name=$1
  shift
  "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    [ -s "$tmp/$name.out" ] && break
    sleep 0.05
  done
  local path
  path=$(head -n1 "$tmp/$name.out")
  [ -n "$path" ] || { echo "$name printed no path" >&2; exit 1; }
  cat "$path" >"$tmp/$name.lines" 2>/dev/null &
  pids+=("$!")
  printf -v "$name" '%s' "$pid"
}

nano_pid=""
board_pid=""
start nano_pid "$nano" --sine 30:4 "$elf"
start board_pid "$board" --rate 50 --seed 1 --link "$tmp/board"
sleep 2

t0=$(now)
n0=$(cpu_ns "$nano_pid")
b0=$(cpu_ns "$board_pid")
nl0=$(lines_in "$tmp/nano_pid.lines")
bl0=$(lines_in "$tmp/board_pid.lines")
sleep "$seconds"
t1=$(now)
n1=$(cpu_ns "$nano_pid")
b1=$(cpu_ns "$board_pid")
nl1=$(lines_in "$tmp/nano_pid.lines")
bl1=$(lines_in "$tmp/board_pid.lines")
kill "$nano_pid" "$board_pid"
wait "$nano_pid" || { echo "nano_sim failed" >&2; exit 1; }
wait "$board_pid" || true

wall=$(calc '%.6f' "$t1 - $t0")
nano_pct=$(calc '%.2f' "($n1 - $n0) / 1e9 / $wall * 100")
board_pct=$(calc '%.2f' "($b1 - $b0) / 1e9 / $wall * 100")
ratio=$(calc '%.1f' "($n1 - $n0) / ($b1 - $b0)")
# summary_value KEY: the value of KEY in nano_sim's summary, a line of
# key=value words after "nano_sim: " (empty if it has none).
summary_value() {
  awk -v key="$1" '/^nano_sim: / { for (i = 2; i <= NF; i++) if (index($i, key "=") == 1) v = substr($i, length(key) + 2) } END { print v }' \
    "$tmp/nano_pid.err"
}
sim_s=$(summary_value simulated_s)
run_s=$(summary_value wall_s)
lag=$(summary_value lag_ms)
max_lag=$(summary_value max_lag_ms)
slips=$(summary_value catch_ups_given_up)
slipped=$(summary_value given_up_ms)
[ -n "$slipped" ] || { echo "unexpected summary: $(tail -n1 "$tmp/nano_pid.err")" >&2; exit 1; }
lines=$(lines_in "$tmp/nano_pid.lines")

echo "Over $seconds s, each with a reader on its pty (CPU from /proc/*/schedstat, % of one core):"
printf '  nano_sim (firmware on simavr, --sine 30:4): %s %%\n' "$nano_pct"
printf '  board_sim at 50 lines/s (baseline):          %s %%\n' "$board_pct"
printf '  ratio: %s times the baseline; flat out it could run %s times real time\n' "$ratio" \
  "$(calc '%.0f' "100 / $nano_pct")"
printf '  simulated %s s in %s s (real-time ratio %s); behind the wall clock by %s ms at the end,\n' \
  "$sim_s" "$run_s" "$(calc '%.4f' "$sim_s / $run_s")" "$lag"
printf '  at most %s ms; %s catch-ups given up (%s ms skipped); %s lines read\n' "$max_lag" \
  "$slips" "$slipped" "$lines"
printf '  lines per second over the measured seconds (50 asked): nano_sim %s (ratio %s), board_sim %s (ratio %s)\n' \
  "$(calc '%.2f' "($nl1 - $nl0) / $wall")" "$(calc '%.3f' "($nl1 - $nl0) / $wall / 50")" \
  "$(calc '%.2f' "($bl1 - $bl0) / $wall")" "$(calc '%.3f' "($bl1 - $bl0) / $wall / 50")"
echo "Reproduce: bench/nano_sim_load.sh --seconds $seconds"

#!/usr/bin/env bash
# A week of the log in minutes: the real program, connected to the simulated
# board, runs with its clocks sped up from outside by libfaketime, so that
# it writes its two log lines for each of its seconds many times a real
# second. (Its steady clock goes as fast: libfaketime shortens every wait,
# the event loop's too, and a loop that waited on a real-paced clock would
# wake a thousand times for each of its timers.) Reports the program's
# memory day by day, the log's lines at the end, the memory "Limpiar Logs"
# gives back, and how long "Salir" takes, against a program just started
# (the baseline, in the same run). What "Limpiar Logs" costs at the log's
# bound is measured in bench/update_bench.cc: sped up, the window's thread
# is never idle (its timer that looks for ports every second runs a
# thousand times a second), so its own time for a click cannot be told
# apart here.
#
# Usage: bench/log_week.sh [--days N] [--speed TIMES] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

days=7
speed=1000
build="build-release"
# shellcheck source=bench/options.sh
source bench/options.sh
bench_options "$@" -- --days days --speed speed --build-dir build

# shellcheck source=tools/gui-drive.sh
source tools/gui-drive.sh
gd_init "$build"
gd_start_xvfb
# The library itself, preloaded, rather than the faketime command, so that
# the pid started is the program's.
faketime_lib=$(find /usr/lib -path '*/faketime/libfaketimeMT.so.1' -print -quit)
[ -n "$faketime_lib" ] || gd_die "libfaketime is missing: run tools/install-deps.sh"

mib() { gd_calc '%.1f' "$1 / 1024"; }
link="$GD_TMP/board"
# shellcheck disable=SC2034  # set and read by name in gd_start_board and gd_stop
board=""
program=""

# clear_log PID: clicks "Limpiar Logs"; the log must be blank after.
clear_log() {
  gd_click "${GD_BTN_LIMPIAR[@]}"
  sleep 1
  gd_grab "${GD_MEMO1_TEXT[@]}" "$GD_TMP/memo.png"
  [ "$(identify -format '%[min] %[max]' "$GD_TMP/memo.png")" = "65535 65535" ] ||
    gd_die "the log is not blank after \"Limpiar Logs\""
}

# quit_time PID: sets quit_ms to the time from the click on "Salir" to the
# end of the program, which must be status 0. (Not run in a subshell, which
# could not wait for the program.)
quit_ms=""
quit_time() {
  local pid=$1 t0 status=0
  # From the click itself: moving the pointer there first takes xdotool a
  # while of its own.
  xdotool mousemove --sync $((GD_WIN_X + GD_BTN_SALIR[0] + GD_BTN_SALIR[2] / 2)) \
    $((GD_WIN_Y + GD_BTN_SALIR[1] + GD_BTN_SALIR[3] / 2))
  t0=$(gd_now)
  xdotool click 1
  while kill -0 "$pid" 2>/dev/null; do sleep 0.005; done
  local t1
  t1=$(gd_now)
  wait "$pid" || status=$?
  gd_forget_child "$pid"
  [ "$status" -eq 0 ] || { cat "$GD_TMP/program.log" >&2; gd_die "the program exited with status $status after \"Salir\""; }
  quit_ms=$(gd_calc '%.0f' "($t1 - $t0) * 1000")
}

# The baseline: a program just started, a few seconds of lines.
gd_start_program program
gd_start_board board "$link" --rate 50 --seed 1
gd_connect "$link"
sleep 5
gd_stop board
sleep 1
base_lines=$(gd_log_lines)
base_rss=$(gd_rss_kib "$program")
quit_time "$program"
base_quit=$quit_ms

# The week. The board sends faster than the sped-up seconds pass, so that
# every one of them has a reading to show.
gd_start_program program env LD_PRELOAD="$faketime_lib" FAKETIME="+0 x$speed"
gd_start_board board "$link" --rate $((speed * 3 / 2)) --seed 2
gd_connect "$link"
t0=$(gd_now)
day_seconds=$(gd_calc '%.3f' "86400 / $speed")
# Whether the window keeps up: the lines of the first part of a day, all
# still in the log, against two for each of the program's seconds.
sleep "$(gd_calc '%.3f' "$day_seconds / 3")"
early_lines=$(gd_log_lines)
early_elapsed=$(gd_calc '%.3f' "$(gd_now) - $t0")
kept_up=$(gd_calc '%.0f' "$early_lines / (2 * $speed * $early_elapsed) * 100")
rows=()
for day in $(seq "$days"); do
  while [ "$(gd_calc '%d' "($(gd_now) - $t0) < $day * $day_seconds")" -eq 1 ]; do sleep 0.2; done
  kill -0 "$program" 2>/dev/null || gd_die "the program ended on day $day"
  rows+=("$(printf '%3d  %8s  %8s' "$day" "$(mib "$(gd_rss_kib "$program")")" \
    "$(mib "$(gd_hwm_kib "$program")")")")
done
gd_stop board
sleep 1
week_rss=$(gd_rss_kib "$program")
week_hwm=$(gd_hwm_kib "$program")
week_lines=$(gd_log_lines)
clear_log "$program"
cleared_rss=$(gd_rss_kib "$program")
quit_time "$program"
week_quit=$quit_ms

echo
echo "The log over $days simulated days, the clock ${speed}x: the window showed" \
  "$kept_up % of the program's seconds in the first third of a day" \
  "($early_lines lines in $early_elapsed s)"
printf '%3s  %8s  %8s\n' "day" "RSS MiB" "peak MiB"
printf '%s\n' "${rows[@]}"
echo "At the end: $week_lines lines in the log, RSS $(mib "$week_rss") MiB (peak" \
  "$(mib "$week_hwm") MiB), $(mib "$cleared_rss") MiB after \"Limpiar Logs\""
echo "\"Salir\": $week_quit ms to the end of the program (baseline: $base_quit ms for a program" \
  "just started, $base_lines lines in its log, RSS $(mib "$base_rss") MiB)"
echo "Reproduce: bench/log_week.sh --days $days --speed $speed"

#!/usr/bin/env bash
# CPU and memory of the real program connected to the simulated board at 100
# and 1000 lines a second, beside the bare 2 ms poll loop (poll_baseline) on a
# second simulated board at the same rate, measured over the same seconds.
#
# Usage: bench/live_load.sh [--seconds N] [--rates "100 1000"] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

seconds=20
rates="100 1000"
settle=3
build="build-release"
# shellcheck source=bench/options.sh
source bench/options.sh
bench_options "$@" -- --seconds seconds --rates rates --build-dir build

# shellcheck source=tools/gui-drive.sh
source tools/gui-drive.sh
gd_init "$build"
gd_start_xvfb

rows=()
for rate in $rates; do
  gd_log "== $rate lines/s: connecting, then measuring for $seconds s"
  prog_link="$GD_TMP/board-program"
  base_link="$GD_TMP/board-baseline"
  gd_start_board prog_board "$prog_link" --rate "$rate" --seed 1
  gd_start_board base_board "$base_link" --rate "$rate" --seed 2
  program=""
  gd_start_program program
  gd_connect "$prog_link"

  # The baseline runs a little longer than the window measured, so that both
  # are alive when the window closes.
  "$GD_BUILD/bench/poll_baseline" "$base_link" $((settle + seconds + 3)) 2>>"$GD_TMP/baseline.log" &
  baseline=$!
  GD_CHILDREN+=("$baseline")
  # Past the 2 s connection wait and the first display updates.
  sleep "$settle"

  t0=$(gd_now)
  p0=$(gd_cpu_ns "$program")
  u0=$(gd_cpu_ns "$program" "$program")
  b0=$(gd_cpu_ns "$baseline")
  x0=$(gd_cpu_ns "$GD_XVFB_PID")
  sleep "$seconds"
  t1=$(gd_now)
  p1=$(gd_cpu_ns "$program")
  u1=$(gd_cpu_ns "$program" "$program")
  b1=$(gd_cpu_ns "$baseline")
  x1=$(gd_cpu_ns "$GD_XVFB_PID")
  rss=$(gd_rss_kib "$program")
  hwm=$(gd_hwm_kib "$program")
  gd_is_connected || gd_die "the program lost its connection during the measurement"

  wait "$baseline" || gd_die "poll_baseline failed"
  gd_forget_child "$baseline"
  status=0
  gd_quit "$program" || status=$?
  [ "$status" -eq 0 ] || gd_die "the program exited with status $status after \"Salir\""
  gd_stop prog_board
  gd_stop base_board

  wall=$(gd_calc '%.6f' "$t1 - $t0")
  prog_pct=$(gd_calc '%.2f' "($p1 - $p0) / 1e9 / $wall * 100")
  base_pct=$(gd_calc '%.2f' "($b1 - $b0) / 1e9 / $wall * 100")
  # The UI thread's share (display updates, event loop); the rest is the
  # reader thread's poll loop.
  ui_pct=$(gd_calc '%.2f' "($u1 - $u0) / 1e9 / $wall * 100")
  xvfb_pct=$(gd_calc '%.2f' "($x1 - $x0) / 1e9 / $wall * 100")
  if [ "$b1" -gt "$b0" ]; then
    ratio=$(gd_calc '%.2f' "($p1 - $p0) / ($b1 - $b0)")
  else
    ratio="n/a"
  fi
  rows+=("$(printf '%8s  %12s  %13s  %6s  %13s  %14s  %10s  %9s' "$rate" "$prog_pct" "$base_pct" \
    "$ratio" "$(gd_calc '%.1f' "$rss / 1024")" "$(gd_calc '%.1f' "$hwm / 1024")" "$ui_pct" \
    "$xvfb_pct")")
done

echo
echo "CPU over $seconds s while connected (time on the CPU from /proc/*/schedstat, % of one core)"
printf '%8s  %12s  %13s  %6s  %13s  %14s  %10s  %9s\n' "lines/s" "program CPU%" "baseline CPU%" \
  "ratio" "RSS MiB (now)" "RSS MiB (peak)" "of it: UI%" "Xvfb CPU%"
printf '%s\n' "${rows[@]}"
echo "Aims: ratio at most 1.2; resident memory under 30 MiB."
echo "Reproduce: bench/live_load.sh --seconds $seconds --rates \"$rates\""

#!/usr/bin/env bash
# Start-up time of the real program under a private Xvfb, and its resident
# memory at rest (not connected). map_time watches the root window for
# MapNotify, so the time is taken when the X server maps the top-level window,
# to well under a millisecond, from just before the fork of the program.
#
# Usage: bench/startup.sh [--runs N] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

runs=10
rest=2
build="build-release"
# shellcheck source=bench/options.sh
source bench/options.sh
bench_options "$@" -- --runs runs --build-dir build

# shellcheck source=tools/gui-drive.sh
source tools/gui-drive.sh
gd_init "$build"
gd_start_xvfb

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

times=()
rss_values=()
for run in $(seq "$runs"); do
  out="$GD_TMP/map_time.$run"
  "$GD_BUILD/bench/map_time" "$GD_TITLE" -- "$GD_BUILD/app/giroscopio" >"$out" \
    2>>"$GD_TMP/program.log" &
  helper=$!
  GD_CHILDREN+=("$helper")
  started=$(gd_now)
  for _ in $(seq 200); do
    [ -s "$out" ] && break
    kill -0 "$helper" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$out" ] || { cat "$GD_TMP/program.log" >&2; gd_die "run $run: the window was not mapped"; }
  read -r ms program <"$out"
  gd_find_window "$program"

  # Resident memory at rest, counted from the program's start.
  left=$(gd_calc '%.3f' "$rest - ($(gd_now) - $started)")
  case $left in -*) left=0 ;; esac
  sleep "$left"
  rss=$(gd_rss_kib "$program")
  status=0
  gd_quit "$program" "$helper" || status=$?
  [ "$status" -eq 0 ] || gd_die "run $run: the program exited with status $status after \"Salir\""

  times+=("$ms")
  rss_values+=("$(gd_calc '%.1f' "$rss / 1024")")
  gd_log "run $run: mapped after $ms ms, VmRSS $(gd_calc '%.1f' "$rss / 1024") MiB at ${rest} s"
done

echo
echo "Start-up to window mapped, $runs runs (ms): ${times[*]}"
echo "  median $(printf '%s\n' "${times[@]}" | median) ms," \
  "min $(printf '%s\n' "${times[@]}" | sort -g | head -n1)," \
  "max $(printf '%s\n' "${times[@]}" | sort -g | tail -n1)"
echo "Resident memory (VmRSS) ${rest} s after start, not connected (MiB): ${rss_values[*]}"
echo "  median $(printf '%s\n' "${rss_values[@]}" | median) MiB"
echo "Aims: under 150 ms and under 30 MiB."
echo "Reproduce: bench/startup.sh --runs $runs"

#!/usr/bin/env bash
# Soak run of the real program: connected to the simulated board for a chosen
# time, with the board's link faults switched on in turn (a fresh board for
# each, reconnected with "Desconectar" and "Conectar" on the same link path).
# Reports memory growth per logged line, threads and descriptors before and
# after, checks that "Limpiar Logs" still empties the log and that "Salir"
# ends the program with status 0.
#
# Usage: bench/soak.sh [--minutes N] [--rate LINES_PER_S] [--build-dir DIR]
#                      [--keep-log FILE]   (the log's text as read at the end)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

minutes=10
rate=100
build="build-release"
keep_log=""
# shellcheck source=bench/options.sh
source bench/options.sh
bench_options "$@" -- --minutes minutes --rate rate --build-dir build --keep-log keep_log

# shellcheck source=tools/gui-drive.sh
source tools/gui-drive.sh
gd_init "$build"
gd_start_xvfb
ticks_per_second=$(getconf CLK_TCK)

# The hang-up comes last: the board unplugs itself halfway through its slice
# and the program lets go of the dead link and waits for the board until the
# end.
names=(plain split garbage lf-only wrong-baud pause hangup)
slice=$(gd_calc '%d' "$minutes * 60 / ${#names[@]}")
[ "$slice" -ge 10 ] || gd_die "--minutes $minutes leaves less than 10 s for each fault mode"
half=$((slice / 2))
warmup=5
mode_options() {
  case $1 in
    plain) ;;
    split) echo --split ;;
    garbage) echo --garbage ;;
    lf-only) echo --lf-only ;;
    wrong-baud) echo --wrong-baud --burst-every 2 ;;
    pause) echo --pause 3 --pause-every 4 ;;
    hangup) echo --hangup-after "$half" ;;
  esac
}

threads() { find "/proc/$1/task" -mindepth 1 -maxdepth 1 | wc -l; }
descriptors() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }
mib() { gd_calc '%.2f' "$1 / 1024"; }

link="$GD_TMP/board"
# shellcheck disable=SC2034  # set and read by name in gd_start_board and gd_stop
board=""
program=""
gd_start_program program
rows=()
connected_seconds=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if [ "$i" -gt 0 ]; then
    gd_stop board
    gd_disconnect
  fi
  # shellcheck disable=SC2046  # the options are words
  gd_start_board board "$link" --rate "$rate" --seed "$((i + 1))" $(mode_options "$name")
  if [ "$i" -eq 0 ]; then
    gd_connect "$link"
  else
    gd_connect
  fi
  gd_log "== $name: $slice s ($(mode_options "$name"))"

  t0=$(gd_now)
  c0=$(gd_cpu_ticks "$program")
  unplugged=""
  if [ "$i" -eq 0 ]; then
    # The reference for growth is taken once the first updates have drawn
    # the picture and filled the first log lines, so one-time allocations do
    # not count as growth.
    sleep "$warmup"
    rss_start=$(gd_rss_kib "$program")
    lines_start=$(gd_log_lines)
    threads_start=$(threads "$program")
    fds_start=$(descriptors "$program")
    sleep $((slice - warmup))
  elif [ "$name" = hangup ]; then
    # CPU while the board is gone: the reader must not spin on a dead link.
    sleep $((half + 1))
    ! gd_is_connected || gd_die "the label still says \"CONECTADO\" after the unplug"
    u0=$(gd_now)
    uc0=$(gd_cpu_ticks "$program")
    sleep $((slice - half - 1))
    unplugged=$(gd_calc '%.2f' "($(gd_cpu_ticks "$program") - $uc0) / $ticks_per_second / ($(gd_now) - $u0) * 100")
  else
    sleep "$slice"
  fi
  kill -0 "$program" 2>/dev/null || gd_die "the program ended during $name"
  t1=$(gd_now)
  cpu=$(gd_calc '%.2f' "($(gd_cpu_ticks "$program") - $c0) / $ticks_per_second / ($t1 - $t0) * 100")
  connected_seconds=$(gd_calc '%.3f' "$connected_seconds + $t1 - $t0")
  rows+=("$(printf '%-10s  %5s  %7s  %8s  %s' "$name" "$slice" "$cpu" "$(mib "$(gd_rss_kib "$program")")" \
    "${unplugged:+CPU $unplugged % after the unplug}")")
done

rss_end=$(gd_rss_kib "$program")
hwm_end=$(gd_hwm_kib "$program")
lines_end=$(gd_log_lines)
threads_end=$(threads "$program")
fds_end=$(descriptors "$program")
gd_stop board
gd_disconnect
fds_disconnected=$(descriptors "$program")
[ -z "$keep_log" ] || cp "$GD_TMP/log.txt" "$keep_log"
reading_lines=$(grep -c -E '^(Subiendo|Bajando|Inclinando)' "$GD_TMP/log.txt" || true)
estimate=$(gd_calc '%d' "$connected_seconds * 2 + ${#names[@]} * 2")

# Still responsive: "Limpiar Logs" must leave the log blank.
gd_click "${GD_BTN_LIMPIAR[@]}"
sleep 0.5
gd_grab "${GD_MEMO1_TEXT[@]}" "$GD_TMP/memo.png"
memo=$(identify -format '%[min] %[max]' "$GD_TMP/memo.png")
[ "$memo" = "65535 65535" ] || gd_die "the log is not blank after \"Limpiar Logs\" (min/max $memo)"
rss_cleared=$(gd_rss_kib "$program")

status=0
gd_quit "$program" || status=$?
[ "$status" -eq 0 ] || gd_die "the program exited with status $status after \"Salir\""

warnings=$(grep -c -E 'WARNING|CRITICAL' "$GD_TMP/program.log" || true)
growth=$(gd_calc '%.1f' "($rss_end - $rss_start) * 1024 / ($lines_end - $lines_start)")

echo
echo "Soak: $minutes min at $rate lines/s, $slice s for each fault mode"
printf '%-10s  %5s  %7s  %8s\n' "mode" "s" "CPU %" "RSS MiB"
printf '%s\n' "${rows[@]}"
echo "Log lines: $lines_end ($reading_lines of readings; about $estimate expected at two a second)"
echo "RSS: $(mib "$rss_start") MiB $warmup s after connecting ($lines_start log lines)," \
  "$(mib "$rss_end") MiB at the end ($lines_end lines, peak $(mib "$hwm_end")," \
  "$(mib "$rss_cleared") MiB after \"Limpiar Logs\")"
echo "Memory growth per logged line: $growth bytes ($((rss_end - rss_start)) KiB over" \
  "$((lines_end - lines_start)) lines)"
echo "Threads: $threads_start connected at the start, $threads_end at the end;" \
  "descriptors: $fds_start connected at the start, $fds_end at the end," \
  "$fds_disconnected after the last \"Desconectar\""
echo "\"Limpiar Logs\" left the log blank; \"Salir\" ended the program with status 0;" \
  "toolkit warnings on stderr: $warnings"
echo "Reproduce: bench/soak.sh --minutes $minutes --rate $rate"

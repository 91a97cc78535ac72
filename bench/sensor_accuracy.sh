#!/usr/bin/env bash
# How right the board's firmware is on a simulated sensor: the firmware's
# .elf runs on the simulated Nano faster than real time, and nano_sim's
# truth log puts each printed line beside the true attitude at the read it
# came from. One table, a column per sensor: the ideal sensor (no low-pass
# at all), a perfect one (the chip's low-pass and nothing else), a typical
# module (datasheet offsets, scale and cross-axis errors, noise) before and
# after calibration, and the typical module with 0.3 g of vibration on
# every axis at 30 Hz and at 48 Hz (calibrated when calibration exists).
# Errors are printed minus true, in degrees, as "pitch / roll" where both
# count.
#
# Calibration is whatever the build provides: with
# BUILD/calibration/giroscopio-calibrar, the typical module is calibrated
# through the simulated port, in real time, five ways: poses
# exact, side poses leaning 5, 10 and 15 degrees, and exact poses with
# 0.3 g at 30 Hz on the table. The first one's EEPROM is kept for the
# calibrated columns; a second table gives each one's error at rest.
# Without the tool, or for --ref, those say n/a.
#
# Usage: bench/sensor_accuracy.sh [--elf FIRMWARE.elf] [--ref GIT_REF]
#                                 [--calibrator TOOL] [--build-dir DIR]
#   --elf         the firmware to measure (default BUILD/firmware/giroscopio.elf)
#   --ref         build the firmware as it is at GIT_REF (e.g. main) in a
#                 temporary directory and measure that instead
#   --calibrator  the calibration tool that goes with that firmware
#                 (default BUILD/calibration/giroscopio-calibrar)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
invocation="$*"

build="build"
elf=""
ref=""
calibrator=""
# shellcheck source=bench/options.sh
source bench/options.sh
bench_options "$@" -- --elf elf --ref ref --calibrator calibrator --build-dir build
nano="$build/simulator/nano_sim"
calibrator=${calibrator:-"$build/calibration/giroscopio-calibrar"}
bench_require "$nano"

bench_scratch

if [ -n "$ref" ]; then
  # The whole tree at that point, for its firmware's build rules too.
  mkdir "$tmp/src"
  git archive "$ref" | tar -x -C "$tmp/src"
  cmake -S "$tmp/src" -B "$tmp/build" -DGIROSCOPIO_TESTS=OFF -DGIROSCOPIO_BENCH=OFF \
    >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log" >&2; exit 1; }
  cmake --build "$tmp/build" --target firmware >"$tmp/build.log" 2>&1 ||
    { cat "$tmp/build.log" >&2; exit 1; }
  elf="$tmp/build/firmware/giroscopio.elf"
  calibrator=""
  label="firmware at $ref"
else
  elf=${elf:-"$build/firmware/giroscopio.elf"}
  label="firmware $elf"
fi
[ -e "$elf" ] || { echo "missing $elf" >&2; exit 1; }

# --- Calibration: the tool guided through its poses --------------------------
# shellcheck source=bench/calibrate.sh
source bench/calibrate.sh

calibrated=""
if [ -n "$calibrator" ] && [ -x "$calibrator" ]; then
  # One after another: the tool's time-outs are the wall clock's, and
  # several simulated boards at once fall behind it on a small machine.
  # Each pose is held long enough for a loaded machine's delays between
  # the tool's one-second measurements (up to 12 of them on the shaking
  # table).
  echo "Calibrating the typical module five ways (real time, about 13 min)..." >&2
  plan_poses
  no_vibration="0 vibration 0 0 0 0 0 0"
  calibrate cal0 0 "$no_vibration" 10
  calibrate cal5 5 "$no_vibration" 10
  calibrate cal10 10 "$no_vibration" 10
  calibrate cal15 15 "$no_vibration" 10
  calibrate calvib 0 "0 vibration 0.3 30 0.3 30 0.3 30" 32
  if [ -e "$tmp/cal0.eeprom" ]; then calibrated="$tmp/cal0.eeprom"; fi
fi

# --- Scenarios ----------------------------------------------------------------
# Writes the motion script for scenario $1, with vibration line $2.
script() {
  local name=$1 vibration=$2
  echo "$vibration"
  case "$name" in
    level) ;;
    tilted) echo "0 attitude 30 -20" ;;
    turn30 | turn90)
      # Still for 5 s, then pitch and roll swing between +-40 at the rate.
      local rate=${name#turn}
      awk -v rate="$rate" 'BEGIN {
        print "5 attitude 0 0"
        t = 5 + 40 / rate; s = 1
        while (t < 40) { printf "%.4f attitude %d %d\n", t, 40 * s, -40 * s; t += 80 / rate; s = -s }
      }'
      ;;
    startup_tilt) printf '0 rates 3 -2\n10 rates 0 0\n' ;;
    startup_yaw) printf '0 rates 0 0 30\n5 rates 0 0 0\n6 attitude 0 0 150\n8 attitude 30 -20 150\n' ;;
    power | stuck) echo "0 attitude 30 -20" ;;
  esac
}

# When the faults begin: halfway between two of the sensor's samples (it
# takes one every 5 ms from 0 on), so that no read lands between the
# fault's time and the start of the simulator's 1 ms slice where it takes
# hold.
fault_at=10.0025

# Runs scenario $1 for column $2, its truth log in $tmp/$1-$2.truth.
run() {
  local name=$1 column=$2 vibration="0 vibration 0 0 0 0 0 0" sensor=typical
  local args=() seconds=32
  case "$column" in
    ideal | perfect) sensor=$column ;;
    vib30) vibration="0 vibration 0.3 30 0.3 30 0.3 30" ;;
    vib48) vibration="0 vibration 0.3 48 0.3 48 0.3 48" ;;
  esac
  case "$column" in
    calibrated | vib30 | vib48)
      if [ -n "$calibrated" ]; then
        cp "$calibrated" "$tmp/$name-$column.eeprom"
        args+=(--eeprom "$tmp/$name-$column.eeprom")
      fi
      ;;
    cal*)
      cp "$tmp/$column.eeprom" "$tmp/$name-$column.eeprom"
      args+=(--eeprom "$tmp/$name-$column.eeprom")
      ;;
  esac
  case "$name" in
    power) args+=(--power-loss "$fault_at:0.005") seconds=25 ;;
    stuck) args+=(--stuck-sda "$fault_at:9") seconds=25 ;;
    turn30 | turn90) seconds=40 ;;
  esac
  script "$name" "$vibration" >"$tmp/$name-$column.motion"
  "$nano" --fast --stop-after "$seconds" --sensor "$sensor" --script "$tmp/$name-$column.motion" \
    --truth "$tmp/$name-$column.truth" "${args[@]+"${args[@]}"}" "$elf" >/dev/null 2>"$tmp/$name-$column.err" ||
    { cat "$tmp/$name-$column.err" >&2; exit 1; }
}

# The printed lines beside the truth at the read they came from: "t
# pitch_error roll_error" for each line printed between two reads, t the
# time of the first of them (the read it came from: a line printed just
# before a fault is not taken for one after it, however long the firmware
# then goes without reading).
pairs() {
  awk -F'\t' '/^#/ { next }
    { if (have && $6 > lines && $4 != "-") printf "%s %.3f %.3f\n", t, $4 - tp, $5 - tr
      have = 1; lines = $6; t = $1; tp = $2; tr = $3 }' "$1"
}

# Cells. Rest: mean, standard deviation and peak to peak over 10..30 s.
rest() {
  pairs "$1" | awk -v what="$2" '$1 >= 10 && $1 <= 30 {
      n++; sp += $2; sr += $3; qp += $2 * $2; qr += $3 * $3
      if (n == 1 || $2 < lp) lp = $2; if (n == 1 || $2 > hp) hp = $2
      if (n == 1 || $3 < lr) lr = $3; if (n == 1 || $3 > hr) hr = $3 }
    END {
      if (n == 0) { print "no lines"; exit }
      mp = sp / n; mr = sr / n
      if (what == "mean") printf "%+.2f / %+.2f\n", mp, mr
      if (what == "sd") printf "%.3f / %.3f\n", sqrt(qp / n - mp * mp), sqrt(qr / n - mr * mr)
      if (what == "pp") printf "%.2f / %.2f\n", hp - lp, hr - lr
    }'
}
# Turning: RMS and largest error of either angle over 6..40 s.
turning() {
  pairs "$1" | awk '$1 >= 6 { n++; s += $2 * $2 + $3 * $3; e = ($2 < 0 ? -$2 : $2)
      f = ($3 < 0 ? -$3 : $3); if (f > e) e = f; if (e > m) m = e }
    END { if (n == 0) print "no lines"; else printf "%.2f rms, %.2f max\n", sqrt(s / (2 * n)), m }'
}
# After a start-up in motion: the largest error of either angle from 2 s on.
from2() {
  pairs "$1" | awk '$1 >= 2 { e = ($2 < 0 ? -$2 : $2); f = ($3 < 0 ? -$3 : $3)
      if (f > e) e = f; if (e > m) m = e; n++ }
    END { if (n == 0) print "no lines"; else printf "%.2f\n", m }'
}
# After a start-up in motion: the largest error of either angle over 30..31 s.
settled() {
  pairs "$1" | awk '$1 >= 30 && $1 <= 31 { n++; e = ($2 < 0 ? -$2 : $2); f = ($3 < 0 ? -$3 : $3)
      if (f > e) e = f; if (e > m) m = e }
    END { if (n == 0) print "no lines"; else printf "%.2f\n", m }'
}
# A fault at $fault_at s that ends at $2: the time from its end to the first
# line of the run of lines that lasts to the end and stays within 1 degree
# of what the lines said before it (their mean error over 5..10 s), or
# "never"; and the largest error, from the truth, of a line printed after
# it began.
recovery() {
  pairs "$1" | awk -v from="$fault_at" -v end="$2" '$1 >= 5 && $1 < from { n++; bp += $2; br += $3 }
    $1 > from {
      if (n) { bp /= n; br /= n; n = 0 }
      e = ($2 < 0 ? -$2 : $2); f = ($3 < 0 ? -$3 : $3); if (f > e) e = f
      if (e > m) m = e
      d = $2 - bp; d = (d < 0 ? -d : d); g = $3 - br; g = (g < 0 ? -g : g); if (g > d) d = g
      if (d > 1) good = 0; else if (!good) { good = 1; since = $1 } }
    END {
      if (!good) printf "never (max %.1f)\n", m
      else printf "%.2f s, max %.2f\n", (since > end ? since - end : 0), m
    }'
}

columns=(ideal perfect typical calibrated vib30 vib48)
titles=("ideal" "perfect" "typical" "typ. calibrated" "typ.+0.3g 30Hz" "typ.+0.3g 48Hz")
declare -A cell
for column in "${columns[@]}"; do
  if [ "$column" = calibrated ] && [ -z "$calibrated" ]; then
    for row in level_mean level_sd level_pp tilted_mean tilted_sd tilted_pp turn30 turn90 \
      startup_tilt startup_yaw startup_yaw_max power stuck; do
      cell[$row,$column]="n/a"
    done
    continue
  fi
  echo "Running the $column column..." >&2
  for scenario in level tilted turn30 turn90 startup_tilt startup_yaw power stuck; do
    run "$scenario" "$column"
  done
  for scenario in level tilted; do
    for what in mean sd pp; do
      cell[${scenario}_$what,$column]=$(rest "$tmp/$scenario-$column.truth" "$what")
    done
  done
  for scenario in turn30 turn90; do cell[$scenario,$column]=$(turning "$tmp/$scenario-$column.truth"); done
  for scenario in startup_tilt startup_yaw; do
    cell[$scenario,$column]=$(settled "$tmp/$scenario-$column.truth")
  done
  cell[startup_yaw_max,$column]=$(from2 "$tmp/startup_yaw-$column.truth")
  cell[power,$column]=$(recovery "$tmp/power-$column.truth" 10.0075)
  cell[stuck,$column]=$(recovery "$tmp/stuck-$column.truth" "$fault_at")
done

rows=(level_mean level_sd level_pp tilted_mean tilted_sd tilted_pp turn30 turn90 startup_tilt
  startup_yaw startup_yaw_max power stuck)
names=("at rest, level: mean error (pitch / roll)" "at rest, level: standard deviation"
  "at rest, level: peak to peak" "at rest, 30 / -20: mean error" "at rest, 30 / -20: standard deviation"
  "at rest, 30 / -20: peak to peak" "swinging +-40 at 30 deg/s: error" "swinging +-40 at 90 deg/s: error"
  "30 s after a start-up in a 3 deg/s tilt: error" "30 s after a start-up turning 30 deg/s about the vertical: error"
  "start-up turning 30 deg/s about the vertical: largest error from 2 s on"
  "sensor power lost for 5 ms: recovery, max error after" "sensor holding SDA (9 pulses): recovery, max error after")

# table_head TITLE...: a Markdown table's first two lines, a "Measure"
# column and one per title.
table_head() {
  printf '| %s |' "Measure"
  for title in "$@"; do printf ' %s |' "$title"; done
  printf '\n|---|'
  for _ in "$@"; do printf -- '---|'; done
  printf '\n'
}

echo "Accuracy of the $label on the simulated Nano (degrees; printed minus true):"
table_head "${titles[@]}"
for i in "${!rows[@]}"; do
  printf '| %s |' "${names[$i]}"
  for column in "${columns[@]}"; do printf ' %s |' "${cell[${rows[$i]},$column]}"; done
  printf '\n'
done

# --- Calibration in imperfect hands -------------------------------------------
cal_columns=(cal0 cal5 cal10 cal15 calvib)
cal_titles=("poses exact" "side poses leaning 5 deg" "leaning 10 deg" "leaning 15 deg"
  "0.3 g at 30 Hz on the table")
echo
echo "The typical module calibrated by the tool in imperfect hands (degrees; printed minus true):"
table_head "${cal_titles[@]}"
for what in level tilted; do
  if [ "$what" = level ]; then printf '| %s |' "at rest, level: mean error"; else printf '| %s |' "at rest, 30 / -20: mean error"; fi
  for column in "${cal_columns[@]}"; do
    if [ -e "$tmp/$column.eeprom" ]; then
      run "$what" "$column"
      printf ' %s |' "$(rest "$tmp/$what-$column.truth" mean)"
    else
      printf ' n/a |'
    fi
  done
  printf '\n'
done
printf '| %s |' "swinging +-40 at 90 deg/s: error"
for column in "${cal_columns[@]}"; do
  if [ -e "$tmp/$column.eeprom" ]; then
    run turn90 "$column"
    printf ' %s |' "$(turning "$tmp/turn90-$column.truth")"
  else
    printf ' n/a |'
  fi
done
printf '\n'
printf '| %s |' "poses measured (asked again)"
for column in "${cal_columns[@]}"; do
  if [ -e "$tmp/$column.out" ]; then
    printf ' %s (%s) |' "$(grep -c '^medida ' "$tmp/$column.out" || true)" \
      "$(grep -c '^rechazo ' "$tmp/$column.out" || true)"
  else
    printf ' n/a |'
  fi
done
printf '\n'
# The gyro's matrix: the turns it rests on, of those between the poses,
# and the largest error of one after the fit.
printf '| %s |' "gyro: turns used, largest error"
for column in "${cal_columns[@]}"; do
  if [ -e "$tmp/$column.out" ] && grep -q '^guardado .*giro_escalas=' "$tmp/$column.out"; then
    printf ' %s of %s, %s |' "$(grep -c '^giro [0-9]* error=' "$tmp/$column.out" || true)" \
      "$(grep -c '^giro ' "$tmp/$column.out" || true)" \
      "$(sed -n 's/^giro [0-9]* error=//p' "$tmp/$column.out" | awk '{ if ($1 > m) m = $1 } END { printf "%.2f", m }')"
  else
    printf ' not calibrated |'
  fi
done
printf '\n'
echo "Reproduce: bench/sensor_accuracy.sh${invocation:+ $invocation}"

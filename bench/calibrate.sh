# shellcheck shell=bash
# Shared by the bench scripts that calibrate the simulated Nano with the
# calibration tool. Sourced, not run. The caller sets $nano (nano_sim),
# $calibrator (giroscopio-calibrar), $elf (the firmware) and $tmp (a
# scratch directory it removes), then calls plan_poses once and calibrate
# for each calibration.
# shellcheck disable=SC2154 # nano, calibrator, elf and tmp are the caller's

# shellcheck source=tools/wait-for.sh
source tools/wait-for.sh

# The tool runs with --eventos: one line per event on its standard output
# ("paso N TOTAL arriba=X,Y,Z" when it waits for Enter with the board in
# pose N, "medida N ...", "rechazo N motivo=...", "giro K error=E",
# "guardado ..."). Each pose is held for $hold - 2 simulated seconds from
# 6 s on, and the board is turned to the next over 2 s (the gyro's
# calibration rests on these turns, each about an axis off the shortest by
# the poses' leaning, some faster than others); Enter is given 2 s after
# the board is in the pose asked for, by the simulated clock (the last
# time in the truth log: on a loaded machine nano_sim may fall behind the
# wall clock). The poses are the tool's own plan, in its order: flat
# exact, the others leaning by $lean degrees, each towards its own
# direction (golden-angle steps round the pose's direction), as a person's
# hands place them; but a pose on its long edge ("apoyo=canto") has the
# whole edge on the table, so it leans only about that edge (the board's X
# axis), one way or the other.
poses_up=()

# The tool's plan ("posicion N arriba=X,Y,Z [apoyo=canto]", before it asks
# the first pose) into poses_up, one "X Y Z EDGE" each (EDGE 1 on the long
# edge, else 0): the tool started on a level board with no input, which
# cancels it at the first pose.
plan_poses() {
  "$nano" --link "$tmp/plan.port" "$elf" >"$tmp/plan-nano.out" 2>"$tmp/plan-nano.err" &
  local nano_pid=$!
  wait_for 5 test -L "$tmp/plan.port" || true
  "$calibrator" --eventos "$tmp/plan.port" </dev/null >"$tmp/plan.events" 2>"$tmp/plan.err" || true
  kill "$nano_pid"
  wait "$nano_pid" || true
  mapfile -t poses_up < <(sed -n 's/^posicion [0-9]* arriba=//p' "$tmp/plan.events" |
    awk '{ print $1, ($2 == "apoyo=canto" ? 1 : 0) }' | tr ',' ' ')
  if [ "${#poses_up[@]}" -eq 0 ]; then
    echo "the calibration tool told no poses:" >&2
    cat "$tmp/plan.events" "$tmp/plan.err" >&2
    return 1
  fi
}

# The motion script for calibration $1 (lean degrees), vibration line $2,
# $3 seconds a pose.
calibration_script() {
  local lean=$1 vibration=$2 hold=$3
  echo "$vibration"
  echo "0 attitude 0 0"
  local i=0 t=6 up
  for up in "${poses_up[@]}"; do
    # shellcheck disable=SC2086
    awk -v lean="$lean" -v i="$i" -v t="$t" -v hold="$hold" -v up="$up" 'BEGIN {
      split(up, u, " "); edge = u[4]
      n = sqrt(u[1]^2 + u[2]^2 + u[3]^2); for (k = 1; k <= 3; k++) u[k] /= n
      if (i == 0) lean = 0
      # Two unit vectors square to u.
      a[1] = 1; a[2] = 0; a[3] = 0; if (u[1] > 0.9 || u[1] < -0.9) { a[1] = 0; a[2] = 1 }
      d = a[1] * u[1] + a[2] * u[2] + a[3] * u[3]; for (k = 1; k <= 3; k++) a[k] -= d * u[k]
      n = sqrt(a[1]^2 + a[2]^2 + a[3]^2); for (k = 1; k <= 3; k++) a[k] /= n
      b[1] = u[2] * a[3] - u[3] * a[2]; b[2] = u[3] * a[1] - u[1] * a[3]; b[3] = u[1] * a[2] - u[2] * a[1]
      pi = atan2(0, -1); phi = i * 2.39996; l = lean * pi / 180
      # On the edge: towards b = u x a, square to X too, one way or the other.
      if (edge) phi = (sin(phi) >= 0 ? 1 : -1) * pi / 2
      for (k = 1; k <= 3; k++) g[k] = cos(l) * u[k] + sin(l) * (cos(phi) * a[k] + sin(phi) * b[k])
      p = atan2(g[1], sqrt(g[2]^2 + g[3]^2)) * 180 / pi; r = atan2(g[2], g[3]) * 180 / pi
      printf "%d attitude %.3f %.3f\n%d attitude %.3f %.3f\n", t, p, r, t + hold - 2, p, r }'
    i=$((i + 1))
    t=$((t + hold))
  done
  echo "$t attitude 0 0"
}

# Calibrates the typical module into $tmp/$1.eeprom: lean $2 degrees,
# vibration line $3, $4 seconds a pose; any further arguments are more
# options for nano_sim. The tool's events are in $tmp/$1.out, its dialogue
# in $tmp/$1.err.
calibrate() {
  local name=$1 lean=$2 vibration=$3 hold=$4
  shift 4
  local fifo="$tmp/$name.enter" out="$tmp/$name.out"
  calibration_script "$lean" "$vibration" "$hold" >"$tmp/$name.motion"
  mkfifo "$fifo"
  "$nano" --sensor typical --script "$tmp/$name.motion" --link "$tmp/$name.port" \
    --eeprom "$tmp/$name.eeprom" --truth "$tmp/$name.clock" "$@" "$elf" >"$tmp/$name-nano.out" \
    2>"$tmp/$name-nano.err" &
  local nano_pid=$!
  wait_for 5 test -L "$tmp/$name.port" || true
  "$calibrator" --eventos "$tmp/$name.port" <"$fifo" >"$out" 2>"$tmp/$name.err" &
  local tool_pid=$!
  local enter
  exec {enter}>"$fifo"
  local answered=0 asked step now
  while kill -0 "$tool_pid" 2>/dev/null; do
    # Every "paso" waits for Enter: the first time a pose is asked, and
    # again after each refusal.
    asked=$(grep -c '^paso ' "$out" || true)
    if [ "$asked" -gt "$answered" ]; then
      step=$(grep '^paso ' "$out" | tail -n1 | cut -d' ' -f2)
      now=$(tail -n2 "$tmp/$name.clock" | head -n1 | cut -f1)
      if awk "BEGIN { exit !(${now:-0} >= 6 + $hold * ($step - 1) + 2) }"; then
        echo >&"$enter"
        answered=$((answered + 1))
      fi
    fi
    sleep 0.2
  done
  exec {enter}>&-
  local status=0
  wait "$tool_pid" || status=$?
  kill "$nano_pid"
  wait "$nano_pid" || true
  if [ "$status" -ne 0 ]; then
    echo "calibration $name failed:" >&2
    cat "$out" "$tmp/$name.err" >&2
    rm -f "$tmp/$name.eeprom"
  fi
}

# shellcheck shell=bash
# Shared by the scripts that drive the real program under a private Xvfb
# (bench/ and tools/screenshot.sh): building, child processes and their
# clean-up, the simulated board, the window's layout (tools/window-layout.sh),
# clicks and typing with xdotool, pixel checks with ImageMagick, and /proc
# readings.
# Sourced, not run; the caller has set -euo pipefail and cd'd to the repo root.

# shellcheck disable=SC2034  # the GD_ variables are for the scripts that source this file
# shellcheck source=tools/window-layout.sh
source tools/window-layout.sh
# shellcheck source=tools/xvfb-display.sh
source tools/xvfb-display.sh
# shellcheck source=tools/wait-for.sh
source tools/wait-for.sh

# The window's title, and the client-area rectangles (left top width height)
# of the controls the scripts touch, as the window lays them out on the
# Xvfb: set by gd_start_xvfb.
GD_TITLE=""
GD_E_PUERTO=()
GD_BTN_CONECTAR=()
GD_BTN_DESCONECTAR=()
GD_L_CONEXION=()
GD_BTN_LIMPIAR=()
GD_BTN_SALIR=()
# The log's text, inside its frame and scroll bars.
GD_MEMO1_TEXT=()

GD_BUILD=""
GD_TMP=""
GD_XVFB_PID=""
GD_WINDOW=""
GD_CHILDREN=()
GD_WIN_X=0
GD_WIN_Y=0
GD_WIN_WIDTH=0
GD_WIN_HEIGHT=0

gd_log() { printf '%s\n' "$*" >&2; }
gd_die() {
  gd_log "error: $*"
  exit 1
}

# Ends every child we started (by its pid), the Xvfb last, and removes our
# temporary files. Installed as the EXIT trap by gd_init.
gd_cleanup() {
  stop_children "${GD_CHILDREN[@]}"
  stop_children "$GD_XVFB_PID"
  [ -n "$GD_TMP" ] && rm -rf "$GD_TMP"
  return 0
}

# gd_init BUILD_DIR: installs what is missing, builds the program, the board
# and the bench helpers in BUILD_DIR, and sets up clean-up.
gd_init() {
  GD_BUILD=$1
  trap gd_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  GD_TMP=$(mktemp -d "${TMPDIR:-/tmp}/giroscopio-bench.XXXXXX")
  tools/install-deps.sh
  cmake -S . -B "$GD_BUILD" -DCMAKE_BUILD_TYPE=Release >"$GD_TMP/cmake.log" ||
    { cat "$GD_TMP/cmake.log" >&2; gd_die "cmake configure failed"; }
  cmake --build "$GD_BUILD" -j "$(nproc)" --target giroscopio window_layout board_sim poll_baseline map_time \
    >"$GD_TMP/build.log" || { tail -n 40 "$GD_TMP/build.log" >&2; gd_die "build failed"; }
}

gd_forget_child() {
  local pid=$1 kept=() p
  for p in "${GD_CHILDREN[@]}"; do
    [ "$p" = "$pid" ] || kept+=("$p")
  done
  GD_CHILDREN=(${kept[@]+"${kept[@]}"})
}

# Starts a private Xvfb at 96 dpi, points DISPLAY at it and reads the
# window's layout there.
gd_start_xvfb() {
  local display_file="$GD_TMP/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$display_file" \
    2>"$GD_TMP/xvfb.log" &
  GD_XVFB_PID=$!
  DISPLAY=$(xvfb_display "$display_file") || gd_die "Xvfb did not start"
  export DISPLAY
  gd_read_layout
}

# Reads the title and the places of the controls from window_layout.
gd_read_layout() {
  "$GD_BUILD/tools/window_layout" >"$GD_TMP/layout.txt" 2>>"$GD_TMP/program.log" ||
    { cat "$GD_TMP/program.log" >&2; gd_die "window_layout failed"; }
  wl_read <"$GD_TMP/layout.txt" || gd_die "window_layout printed no layout"
  local name
  for name in E_PUERTO Btn_CONECTAR Btn_DESCONECTAR L_CONEXION Btn_LIMPIAR Btn_SALIR Memo1_text; do
    wl_rect "$name" >/dev/null || gd_die "window_layout did not place $name"
  done
  GD_TITLE=$WL_TITLE
  read -r -a GD_E_PUERTO <<<"$(wl_rect E_PUERTO)"
  read -r -a GD_BTN_CONECTAR <<<"$(wl_rect Btn_CONECTAR)"
  read -r -a GD_BTN_DESCONECTAR <<<"$(wl_rect Btn_DESCONECTAR)"
  read -r -a GD_L_CONEXION <<<"$(wl_rect L_CONEXION)"
  read -r -a GD_BTN_LIMPIAR <<<"$(wl_rect Btn_LIMPIAR)"
  read -r -a GD_BTN_SALIR <<<"$(wl_rect Btn_SALIR)"
  read -r -a GD_MEMO1_TEXT <<<"$(wl_rect Memo1_text)"
}

# gd_start_board VAR LINK [board_sim options...]: starts the simulated board
# with its slave side at LINK and stores its pid in VAR once the link exists.
gd_start_board() {
  local -n out_pid=$1
  local link=$2
  shift 2
  "$GD_BUILD/simulator/board_sim" --link "$link" "$@" >"$GD_TMP/board.out" 2>>"$GD_TMP/board.err" &
  out_pid=$!
  GD_CHILDREN+=("$out_pid")
  wait_while_alive "$out_pid" 5 test -L "$link" && return 0
  cat "$GD_TMP/board.err" >&2
  gd_die "board_sim did not make $link"
}

# gd_stop VAR: ends the child whose pid is in VAR (if still running).
gd_stop() {
  local -n stop_pid=$1
  [ -n "$stop_pid" ] || return 0
  stop_children "$stop_pid"
  gd_forget_child "$stop_pid"
  stop_pid=""
}

# gd_start_program VAR [COMMAND...]: starts the program (through COMMAND
# when given, say faketime with its options) and waits until its window is
# mapped; stores its pid in VAR and the window's screen position.
gd_start_program() {
  local -n prog_pid=$1
  shift
  "$@" "$GD_BUILD/app/giroscopio" >>"$GD_TMP/program.log" 2>&1 &
  prog_pid=$!
  GD_CHILDREN+=("$prog_pid")
  gd_find_window "$prog_pid"
}

# gd_find_window PID: waits until the program's window is mapped and takes
# its screen position, which clicks and grabs are relative to, and its size.
gd_find_window() {
  wait_while_alive "$1" 10 gd_window_shown ||
    { cat "$GD_TMP/program.log" >&2; gd_die "the window did not appear"; }
  # shellcheck disable=SC2034  # getwindowgeometry sets all of these
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$GD_WINDOW")"
  GD_WIN_X=$X
  GD_WIN_Y=$Y
  GD_WIN_WIDTH=$WIDTH
  GD_WIN_HEIGHT=$HEIGHT
}

# gd_window_shown: true once the program's window is mapped; its id is then
# in GD_WINDOW.
gd_window_shown() {
  GD_WINDOW=$(xdotool search --onlyvisible --name "^${GD_TITLE}\$" 2>/dev/null | head -n1) || true
  [ -n "$GD_WINDOW" ]
}

# gd_click LEFT TOP WIDTH HEIGHT: a left click in the middle of a control.
gd_click() {
  xdotool mousemove --sync $((GD_WIN_X + $1 + $3 / 2)) $((GD_WIN_Y + $2 + $4 / 2)) click 1
}

# gd_pixel LEFT TOP: "R G B" (0-255) of one client-area pixel.
gd_pixel() {
  import -window root -crop "1x1+$((GD_WIN_X + $1))+$((GD_WIN_Y + $2))" -depth 8 txt:- |
    sed -n '2s/^[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}

# gd_grab LEFT TOP WIDTH HEIGHT FILE: a PNG of a client-area rectangle.
gd_grab() {
  import -window root -crop "$3x$4+$((GD_WIN_X + $1))+$((GD_WIN_Y + $2))" +repage "$5"
}

# True when the status label's background is the connected green.
gd_is_connected() {
  [ "$(gd_pixel $((GD_L_CONEXION[0] + 2)) $((GD_L_CONEXION[1] + 2)))" = "0 128 0" ]
}

# gd_shows_status connected|disconnected: true when the label shows it.
gd_shows_status() {
  if gd_is_connected; then [ "$1" = connected ]; else [ "$1" = disconnected ]; fi
}

# gd_wait_status connected|disconnected [TIMEOUT_S]: until the label shows
# it (by the clock: each look at the screen takes its own time, long on a
# loaded or emulated machine).
gd_wait_status() { wait_for "${2:-10}" gd_shows_status "$1"; }

# gd_connect [PATH]: types PATH into "Puerto Serie/USB" (if given), clicks
# "Conectar" and waits for "CONECTADO".
gd_connect() {
  if [ $# -gt 0 ]; then
    gd_click "${GD_E_PUERTO[@]}"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 2 "$1"
  fi
  gd_click "${GD_BTN_CONECTAR[@]}"
  gd_wait_status connected 10 || gd_die "the program did not connect"
}

gd_disconnect() {
  gd_click "${GD_BTN_DESCONECTAR[@]}"
  gd_wait_status disconnected 10 || gd_die "the program did not disconnect"
}

# gd_quit PID [WAIT_PID]: clicks "Salir" and returns the exit status of our
# child WAIT_PID (default PID) once PID has ended; fails if PID still runs
# 10 s later.
gd_quit() {
  local pid=$1 wait_pid=${2:-$1} status=0
  gd_click "${GD_BTN_SALIR[@]}"
  wl_wait_end "$pid" 10 || gd_die "the program still runs 10 s after \"Salir\""
  wait "$wait_pid" || status=$?
  gd_forget_child "$wait_pid"
  return "$status"
}

# The number of lines in the log, read through the PRIMARY selection as any
# X client would: select all in the log, take the selection, then put the
# text cursor back at the end so that the log goes on following new lines.
# The text is kept in $GD_TMP/log.txt.
gd_log_lines() {
  gd_click "${GD_MEMO1_TEXT[@]}"
  xdotool key --clearmodifiers ctrl+a
  sleep 0.3
  timeout 10 xclip -o -selection primary >"$GD_TMP/log.txt" ||
    gd_die "the program did not hand over its log selection"
  xdotool key --clearmodifiers ctrl+End
  grep -c '' "$GD_TMP/log.txt" || true
}

# /proc readings: CPU time in clock ticks (user + system, all threads), and
# VmRSS / VmHWM in KiB.
# gd_cpu_ticks PID [TID]: the whole process, or its thread TID alone.
gd_cpu_ticks() {
  # The command name (field 2) may hold spaces: count from after its ')'.
  local stat
  stat=$(<"/proc/$1${2:+/task/$2}/stat")
  stat=${stat##*) }
  awk '{ print $12 + $13 }' <<<"$stat"
}
# gd_cpu_ns PID [TID]: time on the CPU in nanoseconds from the scheduler's
# own accounting (schedstat), exact rather than sampled at each clock tick:
# a thread that wakes every 2 ms can otherwise be charged more or less
# depending on how its wake-ups line up with the ticks. For a whole process,
# the sum over its live threads.
gd_cpu_ns() {
  if [ -n "${2:-}" ]; then
    awk '{ print $1 }' "/proc/$1/task/$2/schedstat"
  else
    cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%.0f\n", sum }'
  fi
}
gd_status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
gd_rss_kib() { gd_status_kib "$1" VmRSS; }
gd_hwm_kib() { gd_status_kib "$1" VmHWM; }

gd_now() { printf '%s\n' "$EPOCHREALTIME"; }
# gd_calc FORMAT EXPRESSION: floating-point arithmetic, printed with FORMAT.
gd_calc() { awk "BEGIN { printf \"$1\", $2 }" </dev/null; }

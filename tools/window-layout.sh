# shellcheck shell=bash
# Shared by the scripts that click the program's controls (tools/gui-drive.sh
# and what sources it, tools/package.sh): the window's title, size and
# control places as the window_layout program prints them for the display
# in use, and the wait for the program to end after "Salir". Sourced, not
# run; the caller has set -euo pipefail.

# shellcheck disable=SC2034  # the WL_ variables are for the scripts that source this file
# shellcheck source=tools/wait-for.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait-for.sh"

# Filled by wl_read.
WL_TITLE=""
WL_WIDTH=0
WL_HEIGHT=0
declare -A WL_CONTROL=()

# wl_read: reads window_layout's output on stdin. Fails when a line it
# needs is missing.
wl_read() {
  local key rest
  WL_CONTROL=()
  while read -r key rest; do
    case $key in
      title) WL_TITLE=$rest ;;
      window) read -r WL_WIDTH WL_HEIGHT <<<"$rest" ;;
      *) WL_CONTROL[$key]=$rest ;;
    esac
  done
  [ -n "$WL_TITLE" ] && [ "$WL_WIDTH" -gt 0 ] && [ -n "${WL_CONTROL[Btn_SALIR]:-}" ]
}

# wl_rect NAME: "LEFT TOP WIDTH HEIGHT" of a control in the client area.
wl_rect() {
  [ -n "${WL_CONTROL[$1]:-}" ] || { echo "window_layout gave no $1" >&2; return 1; }
  printf '%s\n' "${WL_CONTROL[$1]}"
}

# wl_centre NAME: "X Y" of a control's centre in the client area.
wl_centre() {
  local rect left top width height
  rect=$(wl_rect "$1") || return 1
  read -r left top width height <<<"$rect"
  echo "$((left + width / 2)) $((top + height / 2))"
}

# wl_wait_end PID [SECONDS]: waits up to SECONDS (default 10) for process
# PID to end; fails if it still runs then.
wl_wait_end() { wait_for "${2:-10}" wl_ended "$1"; }
# shellcheck disable=SC2317  # run by wait_for
wl_ended() { ! kill -0 "$1" 2>/dev/null; }

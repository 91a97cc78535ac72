# shellcheck shell=bash
# For the scripts that start their own Xvfb with "-displayfd 3" and that
# descriptor sent to a file. Sourced, not run.

# xvfb_display FILE: waits up to 10 s for the server to write its display
# number into FILE, then prints the display (":N"); fails if none came.
xvfb_display() {
  local _
  for _ in $(seq 100); do
    [ -s "$1" ] && break
    sleep 0.1
  done
  [ -s "$1" ] || return 1
  echo ":$(head -n1 "$1")"
}

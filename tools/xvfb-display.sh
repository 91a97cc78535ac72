# shellcheck shell=bash
# For the scripts that start their own Xvfb with "-displayfd 3" and that
# descriptor sent to a file. Sourced, not run.

# shellcheck source=tools/wait-for.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait-for.sh"

# xvfb_display FILE: waits up to 10 s for the server to write its display
# number into FILE, then prints the display (":N"); fails if none came.
xvfb_display() {
  wait_for 10 test -s "$1" || return 1
  echo ":$(head -n1 "$1")"
}

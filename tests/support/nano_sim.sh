# shellcheck shell=bash
# For the shell tests that run the simulated Nano: sourced after setting
# $tmp (a scratch folder) and defining fail MESSAGE.
#   start_nano NANO_SIM LINK ARGS...  starts nano_sim with its port at LINK
#                                     (its pid in $sim, its stderr in
#                                     $tmp/err) and waits until it is there
#   streams LINK WHAT                 the board on LINK, opened as the
#                                     program opens it (which resets it),
#                                     streams its lines: pitch TAB roll CR LF
# Sourced, not run.
# shellcheck disable=SC2034,SC2154 # sim goes to the test; tmp comes from it

# shellcheck source=tools/wait-for.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/wait-for.sh"

start_nano() {
  local nano_sim=$1 link=$2
  shift 2
  # An earlier run's out must not pass for this one's before the new one
  # has even opened it.
  rm -f "$tmp/out"
  "$nano_sim" "$@" --link "$link" >"$tmp/out" 2>"$tmp/err" &
  sim=$!
  # A nano_sim that ends at once (a bad option) is not waited for.
  wait_while_alive "$sim" 10 test -s "$tmp/out" || true
  [ "$(head -n1 "$tmp/out")" = "$link" ] || fail "nano_sim $* did not start: $(cat "$tmp/err")"
}

# At 115200 baud: avrdude leaves the port at the speed it used.
streams() {
  local lines
  stty -F "$1" 115200 raw -echo
  timeout 30 head -n 20 <"$1" >"$tmp/lines" || true
  lines=$(grep -cE $'^-?[0-9]+\\.[0-9]{2}\t-?[0-9]+\\.[0-9]{2}\r$' "$tmp/lines" || true)
  [ "$lines" -ge 15 ] || fail "$2: the firmware sent no lines: $(od -c "$tmp/lines" | head)"
}

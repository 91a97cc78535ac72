#!/usr/bin/env bash
# The run command's board check: with the board's path missing it starts the
# simulated board and names its path; with the path present it starts nothing.
# Usage: board_or_simulator_test.sh <repo root> <board_sim binary>
set -euo pipefail
root=$1
sim=$2
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Present: nothing is started, nothing is printed.
out=$("$root/tools/board-or-simulator.sh" /dev/null "$sim" 2>&1)
[ -z "$out" ] || fail "started something for a present board: $out"

# Missing: a simulator runs, the user is told its path, and it is a terminal.
missing="$XDG_RUNTIME_DIR/no-such-board"
pid=$("$root/tools/board-or-simulator.sh" "$missing" "$sim" 2>"$XDG_RUNTIME_DIR/said")
[ -n "$pid" ] || fail "no simulator started"
kill -0 "$pid" || fail "simulator not running"
link="$XDG_RUNTIME_DIR/giroscopio-board"
grep -q "$missing" "$XDG_RUNTIME_DIR/said" || fail "the missing path is not named"
grep -q "Puerto Serie/USB" "$XDG_RUNTIME_DIR/said" || fail "the field to use is not named"
grep -q "$link" "$XDG_RUNTIME_DIR/said" || fail "the simulator's path is not named"
[ -c "$(readlink -f "$link")" ] || fail "$link is not a terminal device"
line=$(timeout 5 head -c 64 "$link" | tr -d '\0' | head -n 2 | tail -n 1)
[[ "$line" == *$'\t'* ]] || fail "no sensor line read from $link: $line"

# Ending it removes its link.
kill "$pid"
for _ in $(seq 50); do [ -e "$link" ] || break; sleep 0.1; done
[ ! -e "$link" ] || fail "link left behind"
echo PASS

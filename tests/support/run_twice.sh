#!/usr/bin/env bash
# Runs a test command a second time when its first run fails, and says so.
# Only for the tests whose partner is a real program that is not
# deterministic on a loaded machine: sway, which once showed a repaint later
# than the test waits. A fault that is there every time still fails.
"$@" && exit 0
echo "== the first run failed; running it once more" >&2
exec "$@"

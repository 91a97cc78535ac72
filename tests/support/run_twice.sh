#!/usr/bin/env bash
# Runs a test command a second time when its first run fails, and says so.
# Only for the tests whose partner is a real program that is not
# deterministic on a loaded machine: Debian 13's sway, which about once in a
# hundred starts never shows a new XWayland window: when the window's first
# frame reaches it before it has paired the X window with its surface, it
# drops that frame and never asks for another. A fault that is there every
# time still fails.
"$@" && exit 0
echo "== the first run failed; running it once more" >&2
exec "$@"

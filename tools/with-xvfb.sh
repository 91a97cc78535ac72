#!/usr/bin/env bash
# Runs a command with a private Xvfb server as its display, at 96 dpi unless
# XVFB_DPI says otherwise, on a 1280x1024 screen unless XVFB_SCREEN does.
# The server does not reset when its last client leaves, so what a set-up
# step leaves on the root window (the X resources of xrdb) stays.
set -euo pipefail

Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -dpi "${XVFB_DPI:-96}" -noreset \
  -nolisten tcp 3>/tmp/xvfb-display.$$ 2>/dev/null &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f /tmp/xvfb-display.$$' EXIT
# shellcheck source=tools/xvfb-display.sh
source "$(dirname "$0")/xvfb-display.sh"
DISPLAY=$(xvfb_display /tmp/xvfb-display.$$) || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY
"$@"

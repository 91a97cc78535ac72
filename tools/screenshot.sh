#!/usr/bin/env bash
# Regenerates the README's screenshot: the program under a private Xvfb,
# connected to the simulated board for a few seconds, its window cropped out.
#
# Usage: tools/screenshot.sh [OUTPUT.png]   (default docs/screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

output=${1:-docs/screenshot.png}
case $output in -h | --help) sed -n '2,5p' "$0"; exit 0 ;; esac
build=${GIROSCOPIO_BUILD_DIR:-build-release}
# A short, readable path for the "Puerto Serie/USB" field.
link=/tmp/giroscopio-board
# Motion seed and seconds of readings: chosen for a clearly tilted picture.
seed=39
seconds=4

# shellcheck source=tools/gui-drive.sh
source tools/gui-drive.sh
# A link that still leads to a live pty belongs to a board someone is using.
if [ -L "$link" ] && [ -e "$link" ]; then
  gd_die "$link is in use by another simulated board"
fi
gd_init "$build"
gd_start_xvfb

gd_start_board board "$link" --rate 50 --seed "$seed"
program=""
gd_start_program program
gd_connect "$link"
sleep "$seconds"
mkdir -p "$(dirname "$output")"
# Only the window, without metadata that would change the file on every run;
# through a temporary file, so that a failure leaves the old picture.
size=${GD_WIN_WIDTH}x$GD_WIN_HEIGHT
import -window root -crop "$size+$GD_WIN_X+$GD_WIN_Y" +repage -strip "$GD_TMP/window.png"
[ "$(identify -format '%wx%h' "$GD_TMP/window.png")" = "$size" ] || gd_die "unexpected grab size"
mv "$GD_TMP/window.png" "$output"

status=0
gd_quit "$program" || status=$?
[ "$status" -eq 0 ] || gd_die "the program exited with status $status after \"Salir\""
echo "Wrote $output ($size)"
echo "Reproduce: tools/screenshot.sh $output"

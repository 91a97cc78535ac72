#!/usr/bin/env bash
# The flash command against the real bootloaders: a simulated Nano with a
# blank flash and one bootloader (optiboot at 115200 baud, then the old one
# at 57600) takes giroscopio.hex through tools/flash.sh and avrdude, and
# then, opened as the program opens it, streams the flashed firmware's lines.
# Usage: flash_on_nano_test.sh <repo root> <nano_sim> <giroscopio.hex>
set -euo pipefail
root=$1
nano_sim=$2
hex=$3
tmp=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v avrdude >/dev/null || fail "avrdude is not installed (tools/install-deps.sh --test)"
[ -f "$hex" ] || fail "no firmware at $hex"

for bootloader in optiboot old; do
  link="$tmp/nano-$bootloader"
  "$nano_sim" --bootloader "$bootloader" --blank --link "$link" >"$tmp/out" 2>"$tmp/err" &
  sim=$!
  for _ in $(seq 200); do
    [ -s "$tmp/out" ] && break
    sleep 0.05
  done
  [ "$(head -n1 "$tmp/out")" = "$link" ] || fail "$bootloader: nano_sim did not start: $(cat "$tmp/err")"

  "$root/tools/flash.sh" "$link" "$hex" 2>"$tmp/said" ||
    fail "$bootloader: not flashed: $(cat "$tmp/said")"
  if [ "$bootloader" = old ]; then
    grep -q "se prueba a 57600" "$tmp/said" || fail "old: 115200 not tried first: $(cat "$tmp/said")"
  elif grep -q "57600" "$tmp/said"; then
    fail "optiboot: not flashed at 115200: $(cat "$tmp/said")"
  fi

  # Opening the port resets the board: its bootloader waits, then starts
  # the new firmware, whose lines are pitch TAB roll CR LF.
  timeout 30 head -n 20 <"$link" >"$tmp/lines" || true
  lines=$(grep -cE $'^-?[0-9]+\\.[0-9]{2}\t-?[0-9]+\\.[0-9]{2}\r$' "$tmp/lines" || true)
  [ "$lines" -ge 15 ] || fail "$bootloader: the flashed firmware sent no lines: $(od -c "$tmp/lines" | head)"

  kill "$sim"
  wait "$sim" || fail "$bootloader: nano_sim failed: $(cat "$tmp/err")"
  sim=
  echo "$bootloader: flashed and streaming"
done

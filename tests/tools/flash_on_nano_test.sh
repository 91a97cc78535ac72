#!/usr/bin/env bash
# The flash command against the real bootloaders and the real avrdude, on a
# simulated Nano with a blank flash:
# - each bootloader (the old one at 57600 baud, optiboot at 115200) takes
#   giroscopio.hex through tools/flash.sh at its own speed, found without
#   avrdude's retries, and then, opened as the program opens it, the board
#   streams the flashed firmware's lines;
# - avrdude at the wrong speed onto a blank optiboot fails by itself, as on
#   a real board (whose optiboot runs out its time and then loops through
#   the empty flash), and the board then takes the flash at the right one;
# - a board that goes away, or stops answering, while avrdude writes ends
#   the flash command with its Spanish message instead of avrdude's retries.
# Usage: flash_on_nano_test.sh <repo root> <nano_sim> <giroscopio.hex>
set -euo pipefail
root=$1
nano_sim=$2
hex=$3
tmp=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill -CONT "$sim" 2>/dev/null && kill "$sim" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v avrdude >/dev/null || fail "avrdude is not installed (tools/install-deps.sh --test)"
[ -f "$hex" ] || fail "no firmware at $hex"
# Only guards against a run that never ends (avrdude alone retries for
# minutes on a board that is gone), never a measure of speed.
guard=60

# shellcheck source=tests/support/nano_sim.sh
source "$root/tests/support/nano_sim.sh"
# start_blank BOOTLOADER: a blank simulated Nano at $link.
start_blank() {
  link="$tmp/nano-$1"
  start_nano "$nano_sim" "$link" --bootloader "$1" --blank
}
stop_sim() {
  kill "$sim"
  wait "$sim" || fail "$1: nano_sim failed: $(cat "$tmp/err")"
  sim=
}
flash() { timeout "$guard" "$root/tools/flash.sh" "$link" "$hex" 2>"$tmp/said"; }
says() { grep -qF -- "$1" "$tmp/said" || fail "does not say \"$1\": $(cat "$tmp/said")"; }

for bootloader in optiboot old; do
  start_blank "$bootloader"
  flash || fail "$bootloader: not flashed: $(cat "$tmp/said")"
  if [ "$bootloader" = old ]; then
    says "a 57600 baudios"
    if grep -q "115200" "$tmp/said"; then fail "old: tried 115200: $(cat "$tmp/said")"; fi
  else
    says "no responde a 57600 baudios (el antiguo); se prueba a 115200"
    says "a 115200 baudios"
  fi
  streams "$link" "$bootloader"
  stop_sim "$bootloader"
  echo "$bootloader: flashed and streaming"
done

# avrdude at the old bootloader's speed onto a blank optiboot: garbled
# bytes, optiboot's watchdog, and then its start again and again through
# the empty flash (in about a second that runs the stack round the data
# space), while avrdude gets no answer and gives up. The board is still
# there and takes the flash at its own speed.
start_blank optiboot
if timeout "$guard" avrdude -p atmega328p -c arduino -P "$link" -b 57600 -x attempts=1 -D \
  -U "flash:w:$hex:i" 2>"$tmp/said"; then
  fail "optiboot: flashed at 57600"
else
  status=$?
fi
[ "$status" -ne 124 ] || fail "optiboot at 57600: avrdude never gave up: $(tail -n 5 "$tmp/said")"
grep -q "not in sync\|not responding" "$tmp/said" || fail "optiboot at 57600: $(cat "$tmp/said")"
kill -0 "$sim" 2>/dev/null || fail "optiboot at 57600: the simulated Nano stopped: $(cat "$tmp/err")"
flash || fail "optiboot after 57600: not flashed: $(cat "$tmp/said")"
streams "$link" "optiboot after 57600"
stop_sim optiboot
echo "optiboot: avrdude at 57600 gave up, then flashed at 115200"

# A board lost or silent while avrdude writes. An avrdude in front of the
# real one copies what it says, so that the board goes once it has written
# a tenth of the flash.
mkdir "$tmp/bin"
cat >"$tmp/bin/avrdude" <<EOF
#!/usr/bin/env bash
exec $(command -v avrdude) "\$@" 2> >(tee "$tmp/avrdude.out" >&2)
EOF
chmod 755 "$tmp/bin/avrdude"
# cut_midway SIGNAL: flashes, sending SIGNAL to the board mid-way.
cut_midway() {
  rm -f "$tmp/avrdude.out"
  PATH="$tmp/bin:$PATH" flash &
  local flashing=$!
  for _ in $(seq 600); do
    [ -e "$tmp/avrdude.out" ] && [ "$(tr -cd "#" <"$tmp/avrdude.out" | wc -c)" -ge 5 ] && break
    sleep 0.05
  done
  kill "-$1" "$sim"
  if wait "$flashing"; then fail "$1: flashed all the same: $(cat "$tmp/said")"; fi
}
start_blank old
cut_midway TERM
wait "$sim" || true
sim=
says "se desconectó durante la grabación"
echo "old: a board gone mid-way is named"

start_blank old
cut_midway STOP
says "dejó de responder durante la grabación"
kill -CONT "$sim"
stop_sim old
echo "old: a board silent mid-way is named"

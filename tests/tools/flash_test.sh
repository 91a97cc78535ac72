#!/usr/bin/env bash
# The flash command: it asks the bootloader for its speed (the old one's
# 57600 baud first, then optiboot's 115200) and runs avrdude once, at that
# speed; a board that answers at neither is reported without avrdude; each
# usual first-hour fault is named in Spanish with what to do, and so is a
# board lost or silent while avrdude writes. The bootloaders are the real
# ones, on a blank simulated Nano; avrdude is a stand-in that records its
# arguments and says what the case needs.
# Usage: flash_test.sh <repo root> <nano_sim> <giroscopio.elf>
set -euo pipefail
root=$1
nano_sim=$2
elf=$3
tmp=$(mktemp -d)
chmod 755 "$tmp"
holder=
sim=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; [ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$tmp/bin"
cat >"$tmp/bin/avrdude" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FLASH_TEST_LOG"
if [ -n "${FLASH_TEST_FIRST_SAYS:-}" ] && [ ! -e "$FLASH_TEST_LOG.first" ]; then
  touch "$FLASH_TEST_LOG.first"
  echo "$FLASH_TEST_FIRST_SAYS" >&2
  exit 1
fi
if [ -n "${FLASH_TEST_SAYS:-}" ]; then
  echo "$FLASH_TEST_SAYS" >&2
  exit 1
fi
# Mid-way: the chip answered and a tenth is written; then the board goes
# away (its port is removed) or stops answering, and this avrdude, like the
# real one, waits and tries again for minutes.
if [ -n "${FLASH_TEST_MIDWAY:-}" ]; then
  echo "$$" >"$FLASH_TEST_LOG.pid"
  printf 'avrdude: AVR device initialized and ready to accept instructions\n' >&2
  printf 'Writing | #####' >&2
  [ "$FLASH_TEST_MIDWAY" = gone ] && rm -f "$FLASH_TEST_PORT"
  for _ in $(seq 600); do
    echo "avrdude warning: attempt 1 of 10: not in sync: resp=0x00" >&2
    sleep 0.1
  done
fi
exit 0
FAKE
chmod 755 "$tmp/bin" "$tmp/bin/avrdude"
echo ":00000001FF" >"$tmp/fw.hex"
touch "$tmp/port"
chmod 666 "$tmp/port" "$tmp/fw.hex"
export PATH="$tmp/bin:$PATH" FLASH_TEST_LOG="$tmp/log"
link="$tmp/nano"

# shellcheck source=tests/support/nano_sim.sh
source "$root/tests/support/nano_sim.sh"
# with_board ARGS...: a simulated Nano at $link, as nano_sim's ARGS say.
with_board() {
  [ -z "$sim" ] || { kill "$sim"; wait "$sim" || true; }
  start_nano "$nano_sim" "$link" "$@"
}

# flash [PORT]: runs the command (on the board by default); its messages go
# to $tmp/said. A guard against a run that never ends, not a measure.
flash() {
  : >"$tmp/log"
  rm -f "$tmp/log.first"
  timeout 60 "$root/tools/flash.sh" "${1:-$link}" "$tmp/fw.hex" 2>"$tmp/said"
}
says() { grep -qF -- "$1" "$tmp/said" || fail "does not say \"$1\": $(cat "$tmp/said")"; }
tries() { [ "$(wc -l <"$tmp/log")" -eq "$1" ] || fail "not $1 avrdude runs: $(cat "$tmp/log")"; }

# The old bootloader answers at once at 57600: that speed, one attempt.
with_board --bootloader old --blank
flash || fail "the old bootloader was not flashed: $(cat "$tmp/said")"
tries 1
grep -q -- "-p atmega328p -c arduino -P $link -b 57600 -x attempts=1 -D -U flash:w:$tmp/fw.hex:i" \
  "$tmp/log" || fail "unexpected avrdude command: $(cat "$tmp/log")"
if grep -q 115200 "$tmp/said"; then fail "tried 115200 for the old bootloader: $(cat "$tmp/said")"; fi

# A bootloader that answered a step out: once more at the same speed.
FLASH_TEST_FIRST_SAYS="avrdude error: protocol expects OK byte 0x10 but got 0x14" flash ||
  fail "not tried again after an answer out of step: $(cat "$tmp/said")"
tries 2
[ "$(grep -c -- "-b 57600" "$tmp/log")" -eq 2 ] || fail "not twice at 57600: $(cat "$tmp/log")"
says "respondió a destiempo"

# Any other avrdude failure: its words, no retry.
if FLASH_TEST_SAYS="avrdude: can't open device" flash; then fail "a failure counts as flashed"; fi
tries 1
says "can't open device"
says "avrdude falló a 57600 baudios"

# A board gone or silent mid-way: avrdude stopped within seconds (it would
# try for minutes), and what happened said.
for midway in gone silent; do
  [ -e "$link" ] || with_board --bootloader old --blank
  if FLASH_TEST_MIDWAY=$midway FLASH_TEST_PORT=$link flash; then
    fail "$midway mid-way counts as flashed"
  fi
  if kill -0 "$(cat "$tmp/log.pid")" 2>/dev/null; then fail "$midway: avrdude still runs"; fi
  case $midway in
    gone) says "La placa se desconectó durante la grabación ($link ya no existe)" ;;
    silent) says "La placa dejó de responder durante la grabación (a 57600 baudios)" ;;
  esac
done

# optiboot does not answer at 57600 but does at 115200, after its flashes.
with_board --bootloader optiboot --blank
flash || fail "optiboot was not flashed: $(cat "$tmp/said")"
tries 1
grep -q -- "-b 115200 -x attempts=1" "$tmp/log" || fail "not at 115200: $(cat "$tmp/log")"
says "El cargador no responde a 57600 baudios (el antiguo); se prueba a 115200 (el actual)"

# A board with no bootloader (its firmware starts at once, at 115200):
# no answer at either speed, avrdude never run, and what to try.
with_board --bootloader none --boot-wait 0 "$elf"
if flash; then fail "a board that never answers counts as flashed"; fi
tries 0
says "no respondió a ninguna de las dos velocidades"
says "pulsar el botón de reset"
says "cable USB es de datos"
kill "$sim"
wait "$sim" || fail "nano_sim failed: $(cat "$tmp/err")"
sim=

# No board: the ports that are there.
if flash "$tmp/no-port"; then fail "a missing port counts as flashed"; fi
says "No hay ninguna placa en $tmp/no-port"
says "Puertos serie presentes:"
tries 0

# Another program holding the port: named, with its process id.
sleep 60 3<>"$tmp/port" &
holder=$!
for _ in $(seq 50); do
  [ "$(readlink "/proc/$holder/fd/3" 2>/dev/null)" = "$tmp/port" ] && break
  sleep 0.1
done
if flash "$tmp/port"; then fail "a port in use counts as flashed"; fi
says "Otro programa tiene abierto $tmp/port: sleep (proceso $holder)"
says "Desconectar"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=

# No permission on the port: the dialout group, and to log in again. As
# root every file opens, so the command runs as nobody then; as its owner,
# a file with no permissions at all does not.
chmod 000 "$tmp/port"
run_as_user=()
if [ "$(id -u)" -eq 0 ]; then
  run_as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all)
fi
: >"$tmp/log"
chmod 666 "$tmp/log"
if "${run_as_user[@]}" env PATH="$PATH" FLASH_TEST_LOG="$tmp/log" \
  "$root/tools/flash.sh" "$tmp/port" "$tmp/fw.hex" 2>"$tmp/said"; then
  fail "a port it may not open counts as flashed"
fi
says "No tiene permiso para abrir $tmp/port"
says "sudo usermod -aG dialout \$USER"
says "vuelva a iniciar la sesión"
tries 0
echo "flash command: all cases passed"

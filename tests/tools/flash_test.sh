#!/usr/bin/env bash
# The flash command: avrdude at the current bootloader's 115200 baud, and at
# the old one's 57600 only when that fails; a failure of both is reported,
# and each usual first-hour fault is named in Spanish with what to do. A
# stand-in avrdude records its arguments and answers at one speed only.
# Usage: flash_test.sh <repo root>
set -euo pipefail
root=$1
tmp=$(mktemp -d)
chmod 755 "$tmp"
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$tmp"' EXIT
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
[[ " $* " == *" -b $FLASH_TEST_ANSWERS "* ]] && exit 0
echo "${FLASH_TEST_SAYS:-avrdude: stk500_recv(): programmer is not responding}" >&2
exit 1
FAKE
chmod 755 "$tmp/bin" "$tmp/bin/avrdude"
echo ":00000001FF" >"$tmp/fw.hex"
touch "$tmp/port"
chmod 666 "$tmp/port" "$tmp/fw.hex"
export PATH="$tmp/bin:$PATH" FLASH_TEST_LOG="$tmp/log"

# flash ANSWERS [PORT]: runs the command; its messages go to $tmp/said.
flash() {
  : >"$tmp/log"
  FLASH_TEST_ANSWERS=$1 "$root/tools/flash.sh" "${2:-$tmp/port}" "$tmp/fw.hex" 2>"$tmp/said"
}
says() { grep -qF -- "$1" "$tmp/said" || fail "does not say \"$1\": $(cat "$tmp/said")"; }

flash 115200 || fail "the current bootloader was not flashed: $(cat "$tmp/said")"
[ "$(wc -l <"$tmp/log")" -eq 1 ] || fail "tried again after success: $(cat "$tmp/log")"
grep -q -- "-p atmega328p -c arduino -P $tmp/port -b 115200 -D -U flash:w:$tmp/fw.hex:i" "$tmp/log" ||
  fail "unexpected avrdude command: $(cat "$tmp/log")"

flash 57600 || fail "the old bootloader was not flashed"
[ "$(sed -n 2p "$tmp/log" | grep -c -- "-b 57600")" -eq 1 ] || fail "57600 not tried second: $(cat "$tmp/log")"
says "no responde a 115200 baudios; se prueba a 57600"

# A bootloader that answers at neither speed: both tried, and what to try.
if flash 9600; then fail "a board that never answers counts as flashed"; fi
[ "$(wc -l <"$tmp/log")" -eq 2 ] || fail "not exactly two tries: $(cat "$tmp/log")"
says "no respondió a ninguna de las dos velocidades"
says "pulsar el botón de reset"
says "cable USB es de datos"

# A bootloader that answered a step out: once more at the same speed.
FLASH_TEST_FIRST_SAYS="avrdude error: protocol expects OK byte 0x10 but got 0x14" flash 115200 ||
  fail "not tried again after an answer out of step: $(cat "$tmp/said")"
[ "$(grep -c -- "-b 115200" "$tmp/log")" -eq 2 ] || fail "not twice at 115200: $(cat "$tmp/log")"
says "respondió a destiempo"

# Any other avrdude failure is not a matter of speed: its words, no retry.
if FLASH_TEST_SAYS="avrdude: can't open device" flash 9600; then fail "a failure counts as flashed"; fi
[ "$(wc -l <"$tmp/log")" -eq 1 ] || fail "retried a failure that is not the speed: $(cat "$tmp/log")"
says "can't open device"

# No board: the ports that are there.
if flash 115200 "$tmp/no-port"; then fail "a missing port counts as flashed"; fi
says "No hay ninguna placa en $tmp/no-port"
says "Puertos serie presentes:"
[ ! -s "$tmp/log" ] || fail "avrdude ran without a board"

# Another program holding the port: named, with its process id.
sleep 60 3<>"$tmp/port" &
holder=$!
for _ in $(seq 50); do
  [ "$(readlink "/proc/$holder/fd/3" 2>/dev/null)" = "$tmp/port" ] && break
  sleep 0.1
done
if flash 115200; then fail "a port in use counts as flashed"; fi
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
if FLASH_TEST_ANSWERS=115200 "${run_as_user[@]}" env PATH="$PATH" FLASH_TEST_LOG="$tmp/log" \
  "$root/tools/flash.sh" "$tmp/port" "$tmp/fw.hex" 2>"$tmp/said"; then
  fail "a port it may not open counts as flashed"
fi
says "No tiene permiso para abrir $tmp/port"
says "sudo usermod -aG dialout \$USER"
says "vuelva a iniciar la sesión"
echo "flash command: all cases passed"

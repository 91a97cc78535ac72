#!/usr/bin/env bash
# The flash command: avrdude at the current bootloader's 115200 baud, and at
# the old one's 57600 only when that fails; a failure of both is reported.
# A stand-in avrdude records its arguments and answers at one speed only.
# Usage: flash_test.sh <repo root>
set -euo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$tmp/bin"
cat >"$tmp/bin/avrdude" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FLASH_TEST_LOG"
[[ " $* " == *" -b $FLASH_TEST_ANSWERS "* ]]
FAKE
chmod +x "$tmp/bin/avrdude"
echo ":00000001FF" >"$tmp/fw.hex"
touch "$tmp/port"
export PATH="$tmp/bin:$PATH" FLASH_TEST_LOG="$tmp/log"

flash() {
  : >"$tmp/log"
  FLASH_TEST_ANSWERS=$1 "$root/tools/flash.sh" "$tmp/port" "$tmp/fw.hex" 2>/dev/null
}

flash 115200 || fail "the current bootloader was not flashed"
[ "$(wc -l <"$tmp/log")" -eq 1 ] || fail "tried again after success: $(cat "$tmp/log")"
grep -q -- "-p atmega328p -c arduino -P $tmp/port -b 115200 -D -U flash:w:$tmp/fw.hex:i" "$tmp/log" ||
  fail "unexpected avrdude command: $(cat "$tmp/log")"

flash 57600 || fail "the old bootloader was not flashed"
[ "$(sed -n 2p "$tmp/log" | grep -c -- "-b 57600")" -eq 1 ] || fail "57600 not tried second: $(cat "$tmp/log")"

if flash 9600; then fail "a board that never answers counts as flashed"; fi
[ "$(wc -l <"$tmp/log")" -eq 2 ] || fail "not exactly two tries: $(cat "$tmp/log")"

if "$root/tools/flash.sh" "$tmp/no-port" "$tmp/fw.hex" 2>/dev/null; then fail "a missing port counts as flashed"; fi
echo "flash command: all cases passed"

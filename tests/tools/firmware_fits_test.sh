#!/usr/bin/env bash
# The firmware fits a Nano: flash (code and initial data) within the 30720
# bytes the bootloader leaves, and static RAM within 1536 of the 2048 bytes,
# so that at least 512 remain for the stack.
# Usage: firmware_fits_test.sh <avr-size> <firmware.elf>
set -euo pipefail
read -r text data bss _ < <("$1" "$2" | sed -n 2p)
flash=$((text + data))
ram=$((data + bss))
echo "flash $flash bytes, static RAM $ram bytes"
[ "$flash" -le 30720 ] || { echo "FAIL: flash $flash > 30720" >&2; exit 1; }
[ "$ram" -le 1536 ] || { echo "FAIL: static RAM $ram > 1536" >&2; exit 1; }

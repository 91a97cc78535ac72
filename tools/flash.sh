#!/usr/bin/env bash
# Writes the firmware to an Arduino Nano through its bootloader with
# avrdude. Nanos come with one of two bootloaders: the current one talks at
# 115200 baud, the old one at 57600; this tries the first, then the second.
#
# Usage: tools/flash.sh [PORT] [HEX]   (defaults: /dev/ttyUSB0, build/firmware/giroscopio.hex)
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-/dev/ttyUSB0}
hex=${2:-build/firmware/giroscopio.hex}
[ -f "$hex" ] || { echo "No existe $hex: compile antes con cmake --build build" >&2; exit 1; }
[ -e "$port" ] || { echo "No hay ninguna placa en $port" >&2; exit 1; }
for baud in 115200 57600; do
  echo "Grabando $hex en $port a $baud baudios..." >&2
  if avrdude -p atmega328p -c arduino -P "$port" -b "$baud" -D -U "flash:w:$hex:i"; then
    exit 0
  fi
done
echo "La placa no respondió a ninguna de las dos velocidades del cargador." >&2
exit 1

#!/usr/bin/env bash
# Writes the firmware to an Arduino Nano through its bootloader with
# avrdude. Nanos come with one of two bootloaders: the current one talks at
# 115200 baud, the old one at 57600; this tries the first, then the second.
# Before that it checks what most often goes wrong in the first hour (no
# board, no permission on the port, another program holding it), and after
# it says what to try, in Spanish, as the rest of the program does.
#
# Usage: tools/flash.sh [PORT] [HEX]   (defaults: /dev/ttyUSB0, build/firmware/giroscopio.hex)
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-/dev/ttyUSB0}
hex=${2:-build/firmware/giroscopio.hex}

say() { echo "$*" >&2; }

# The serial ports present, on one line, or "ninguno".
ports_present() {
  local found=()
  local p
  for p in /dev/ttyUSB* /dev/ttyACM*; do
    [ -e "$p" ] && found+=("$p")
  done
  if [ ${#found[@]} -eq 0 ]; then echo "ninguno"; else echo "${found[*]}"; fi
}

# "NAME (proceso PID)" for each process that has PORT open, one a line.
# (Only our own processes can be seen unless we are root; most often that
# is the one holding it.)
holders() {
  local target fd pid
  target=$(readlink -f "$1")
  # find fails on processes that end meanwhile, or that are not ours.
  { find /proc/[0-9]*/fd -maxdepth 1 -lname "$target" 2>/dev/null || true; } | while read -r fd; do
    pid=${fd#/proc/}
    pid=${pid%%/*}
    [ "$pid" = "$$" ] && continue
    echo "$(cat "/proc/$pid/comm" 2>/dev/null || echo "?") (proceso $pid)"
  done | sort -u
}

command -v avrdude >/dev/null || {
  say "No se encuentra avrdude. Instálelo con: sudo apt-get install avrdude"
  exit 1
}
[ -f "$hex" ] || { say "No existe $hex: compile antes con cmake --build build"; exit 1; }
if [ ! -e "$port" ]; then
  say "No hay ninguna placa en $port."
  say "Puertos serie presentes: $(ports_present)."
  say "Conecte la placa por USB (con un cable de datos) o indique su puerto: tools/flash.sh PUERTO"
  exit 1
fi
if [ ! -r "$port" ] || [ ! -w "$port" ]; then
  say "No tiene permiso para abrir $port (es del grupo $(stat -L -c %G "$port"))."
  say "Añada su usuario al grupo dialout con: sudo usermod -aG dialout \$USER"
  say "y vuelva a iniciar la sesión para que el cambio tenga efecto."
  exit 1
fi
in_use=$(holders "$port")
if [ -n "$in_use" ]; then
  say "Otro programa tiene abierto $port: $(echo "$in_use" | paste -sd, - | sed 's/,/, /g')."
  say "Ciérrelo (en giroscopio, pulse \"Desconectar\") y vuelva a intentarlo."
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for baud in 115200 57600; do
  for try in 1 2; do
    say "Grabando $hex en $port a $baud baudios..."
    if avrdude -p atmega328p -c arduino -P "$port" -b "$baud" -D -U "flash:w:$hex:i" 2>"$log"; then
      say "Grabado. La placa arranca el programa nuevo."
      exit 0
    fi
    # The bootloader answered, but a step out (an answer that came after
    # avrdude had given up on it): once more at the same speed.
    if [ "$try" = 2 ] || ! grep -q "protocol expects" "$log"; then break; fi
    say "El cargador respondió a destiempo; se intenta otra vez."
  done
  if grep -qi "not responding\|not in sync" "$log"; then
    if [ "$baud" = 115200 ]; then
      say "El cargador no responde a 115200 baudios; se prueba a 57600 (el cargador antiguo)."
    fi
  else
    # Not a matter of speed: show avrdude's own words and stop.
    cat "$log" >&2
    say "avrdude falló a $baud baudios (ver arriba)."
    exit 1
  fi
done
say "La placa no respondió a ninguna de las dos velocidades del cargador (115200 y 57600)."
say "Pruebe a pulsar el botón de reset de la placa justo cuando empieza la grabación,"
say "compruebe que el cable USB es de datos y no solo de carga, y que la placa tiene"
say "cargador de arranque (una placa sin él se graba con un programador ISP)."
exit 1

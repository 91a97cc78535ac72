#!/usr/bin/env bash
# Writes the firmware to an Arduino Nano through its bootloader with
# avrdude. Nanos come with one of two bootloaders: the old one (most
# clones) talks at 57600 baud, the current one (optiboot) at 115200. Before
# that it checks what most often goes wrong in the first hour (no board, no
# permission on the port, another program holding it) and asks the
# bootloader which speed it talks, in 1.7 s at most; after it, it says what
# to try, in Spanish, as the rest of the program does. A board that stops
# answering or goes away while avrdude writes ends the run within seconds.
#
# Usage: tools/flash.sh [PORT] [HEX]   (defaults: /dev/ttyUSB0, build/firmware/giroscopio.hex)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/wait-for.sh
source tools/wait-for.sh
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

# answers_at BAUD TENTHS: whether a bootloader answers STK500's "get in
# sync" within TENTHS tenths of a second. Opening the port resets the board
# (DTR), so the bootloader starts afresh: the old one answers after its
# flash of the LED (0.2 s; it waits 1.3 s), optiboot after its three (0.4 s;
# it waits 1 s), and a bootloader at the other speed never does. One request
# every 0.1 s; each is two bytes, which the chip's UART keeps whole while
# the bootloader is not reading yet.
answers_at() {
  local baud=$1 tenths=$2 reply="" chunk fd saved answered=1
  # The port's settings go back as they were (the driver keeps them from
  # one open to the next). clocal: the open must not wait for a carrier
  # the Nano does not have.
  saved=$(stty -F "$port" -g 2>/dev/null) || return 1
  stty -F "$port" "$baud" clocal raw -echo 2>/dev/null || return 1
  { exec {fd}<>"$port"; } 2>/dev/null || return 1
  while [ $((tenths -= 1)) -ge 0 ]; do
    printf '0 ' 1>&"$fd" 2>/dev/null || break
    chunk=
    IFS= read -r -t 0.1 -N 16 -u "$fd" chunk 2>/dev/null || true
    reply+=$chunk
    if [[ $reply == *$'\x14\x10'* ]]; then
      answered=0
      break
    fi
  done
  stty "$saved" <&"$fd" 2>/dev/null || true
  exec {fd}>&-
  return "$answered"
}

# watch_avrdude PID: stops avrdude when the port goes away ("gone") or it
# makes no progress (no new "#" of its progress bar, nor the line that
# says the chip answered) for 3 s ("silent"), and writes why to $why.
# avrdude itself would wait 5 s for each answer and try again many times.
watch_avrdude() {
  local pid=$1 seen=-1 now idle=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.2
    if [ ! -e "$port" ]; then
      echo gone >"$why"
      kill "$pid" 2>/dev/null
      return
    fi
    now=$(($(tr -cd '#' <"$log" | wc -c) + $(grep -c "initialized" "$log" || true)))
    if [ "$now" -ne "$seen" ]; then
      seen=$now
      idle=0
    elif [ $((idle += 1)) -ge 15 ]; then
      echo silent >"$why"
      kill "$pid" 2>/dev/null
      return
    fi
  done
}

# flash_at BAUD: runs avrdude at BAUD under watch_avrdude; its status.
# The bootloader has just answered at that speed, so one attempt to get in
# sync is enough (-x attempts: avrdude 7.1, in Debian 12 and 13).
flash_at() {
  local pid watcher status=0
  : >"$why"
  avrdude -p atmega328p -c arduino -P "$port" -b "$1" -x attempts=1 -D -U "flash:w:$hex:i" \
    2>"$log" &
  pid=$!
  watch_avrdude "$pid" &
  watcher=$!
  wait "$pid" || status=$?
  stop_children "$watcher"
  return "$status"
}

log=$(mktemp)
why=$(mktemp)
trap 'rm -f "$log" "$why"' EXIT
# The old bootloader first: most clones carry it.
baud=
if answers_at 57600 7; then
  baud=57600
elif [ -e "$port" ]; then
  say "El cargador no responde a 57600 baudios (el antiguo); se prueba a 115200 (el actual)."
  # Long enough for the board to see the port closed, so that the next
  # open resets it again.
  sleep 0.05
  if answers_at 115200 10; then baud=115200; fi
fi
if [ ! -e "$port" ]; then
  say "La placa se desconectó ($port ya no existe). Vuelva a conectarla y repita la grabación."
  exit 1
fi
if [ -z "$baud" ]; then
  say "La placa no respondió a ninguna de las dos velocidades del cargador (57600 y 115200)."
  say "Pruebe a pulsar el botón de reset de la placa justo cuando empieza la grabación,"
  say "compruebe que el cable USB es de datos y no solo de carga, y que la placa tiene"
  say "cargador de arranque (una placa sin él se graba con un programador ISP)."
  exit 1
fi

for try in 1 2; do
  say "Grabando $hex en $port a $baud baudios..."
  if flash_at "$baud"; then
    say "Grabado. La placa arranca el programa nuevo."
    exit 0
  fi
  if [ "$(cat "$why")" = gone ] || [ ! -e "$port" ]; then
    say "La placa se desconectó durante la grabación ($port ya no existe)."
    say "Vuelva a conectarla y repita la grabación: el cargador de la placa no se borra, así"
    say "que se puede grabar otra vez."
    exit 1
  fi
  if [ "$(cat "$why")" = silent ]; then
    say "La placa dejó de responder durante la grabación (a $baud baudios)."
    say "Compruebe el cable USB y vuelva a intentarlo; si se repite, pulse el botón de reset"
    say "de la placa justo cuando empieza la grabación."
    exit 1
  fi
  # The bootloader answered, but a step out (an answer that came after
  # avrdude had given up on it): once more at the same speed.
  if [ "$try" = 2 ] || ! grep -q "protocol expects" "$log"; then break; fi
  say "El cargador respondió a destiempo; se intenta otra vez."
done
# Not a matter of speed: show avrdude's own words and stop.
cat "$log" >&2
say "avrdude falló a $baud baudios (ver arriba)."
exit 1

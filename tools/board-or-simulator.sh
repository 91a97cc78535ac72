#!/usr/bin/env bash
# board-or-simulator.sh BOARD_PATH SIMULATOR [ARGS...]
# When the board's device exists, does nothing. Otherwise starts the simulated
# board in the background, tells the user which path to type into "Puerto
# Serie/USB", and prints the simulator's process id on stdout so the caller
# can end it.
set -euo pipefail
# shellcheck source=tools/wait-for.sh
source "$(dirname "$0")/wait-for.sh"
board=$1
sim=("${@:2}")

[ -e "$board" ] && exit 0

out=$(mktemp)
"${sim[@]}" >"$out" 2>/dev/null </dev/null &
pid=$!
wait_while_alive "$pid" 5 test -s "$out" || true
link=$(head -n1 "$out")
rm -f "$out"
if [ -z "$link" ]; then
  echo "No se pudo arrancar la placa simulada." >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
{
  echo "No hay ninguna placa en $board; se ha arrancado una placa simulada."
  echo "Escriba esta ruta en \"Puerto Serie/USB\" y pulse \"Conectar\":"
  echo "    $link"
} >&2
echo "$pid"

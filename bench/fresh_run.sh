#!/usr/bin/env bash
# What the README's run command costs on a fresh Debian 12 machine: in a
# clean root (tools/debian-root.sh), a user with sudo runs ./tools/run.sh in
# a clone of this tree; measured are the seconds from the command to the
# program's window on screen (installing, building and starting included;
# packages are downloaded, none is taken from a cache) and the disk it adds
# to the root, apt's kept .deb files shown apart. The window shows on a
# private Xvfb of this machine, reached from the root through its abstract
# socket. Ends the program with "Salir", then removes the root.
#
# Usage: bench/fresh_run.sh [--nano]   (as root; --nano is given to run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "bench/fresh_run.sh needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
run_args=("$@")

# shellcheck source=tools/debian-root.sh
source tools/debian-root.sh
# shellcheck source=tools/xvfb-display.sh
source tools/xvfb-display.sh
out=$PWD/build-fresh-run
root=$out/bookworm-root
xvfb_pid=""
run_pid=""
cleanup() {
  local pid
  for pid in $run_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$out/xvfb-display"
  root_unmount
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
kib() { du -sxk "$1" | cut -f1; }

mkdir -p "$out"
root_make bookworm
# What the user had before: sudo, and git to fetch the code with.
in_root apt-get install -y -qq sudo git >>"$root.log" 2>&1 || fail "installing sudo and git failed"
user=usuario
root_add_user "$user"
git clone --quiet --no-local "$PWD" "$root/home/$user/giroscopio"
in_root chown -R "$user:$user" "/home/$user/giroscopio"
# Nothing downloaded beforehand: the user's apt has fetched nothing yet.
in_root apt-get clean
before=$(kib "$root")

rm -f "$out/xvfb-display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$out/xvfb-display" 2>/dev/null &
xvfb_pid=$!
display=$(xvfb_display "$out/xvfb-display") || fail "Xvfb did not start"
title="Pruebas del giroscopio MPU-6050 - QERVA 2023"

echo "== ./tools/run.sh${run_args[*]:+ ${run_args[*]}} as $user (with sudo) in the root"
user_env=(DISPLAY="$display")
user_command "$user"
start=$(date +%s.%N)
"${user_command[@]}" bash -c 'cd ~/giroscopio && ./tools/run.sh "$@"' run "${run_args[@]}" \
  </dev/null >"$out/run.log" 2>&1 &
run_pid=$!
wid=""
while kill -0 "$run_pid" 2>/dev/null; do
  wid=$(DISPLAY=$display xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1) || true
  [ -n "$wid" ] && break
  sleep 0.5
done
shown=$(date +%s.%N)
[ -n "$wid" ] || { tail -n 30 "$out/run.log" >&2; fail "run.sh ended without showing the window"; }

# Where the time went: apt's last step (dpkg's log), and the build's last
# output (the program).
installed=$(date -d "$(tail -n1 "$root/var/log/dpkg.log" | cut -d' ' -f1-2)" +%s)
built=$(stat -c %Y "$root/home/$user/giroscopio/build-run/app/giroscopio")
DISPLAY=$display xdotool mousemove --window "$wid" $((792 + 37)) $((432 + 12)) click 1
wait "$run_pid" || fail "run.sh did not end with status 0 after \"Salir\""
run_pid=""
after=$(kib "$root")
debs=$(kib "$root/var/cache/apt/archives")
awk -v s="$start" -v e="$shown" -v b="$before" -v a="$after" -v d="$debs" 'BEGIN {
  printf "Window shown after %.0f s; disk added %.0f MB, of which apt'"'"'s kept .deb files %.0f MB\n",
    e - s, (a - b) * 1.024e-3, d * 1.024e-3 }'
awk -v s="$start" -v i="$installed" -v b="$built" -v e="$shown" 'BEGIN {
  printf "Installing %.0f s, building %.0f s, starting %.0f s\n", i - s, b - i, e - b }'
cleanup
trap - EXIT
root_remove

#!/usr/bin/env bash
# What the README's run command costs on a fresh Debian 13 or 12 machine: in a
# clean root (tools/debian-root.sh), a user with sudo runs ./tools/run.sh in
# a clone of this tree; measured are the seconds from the command to the
# program's window on screen (installing, building and starting included;
# packages are downloaded, none is taken from a cache) and the disk it adds
# to the root, apt's kept .deb files shown apart. The window shows on a
# private Xvfb of this machine, reached from the root through its abstract
# socket. Ends the program with "Salir", then removes the root.
#
# Usage: bench/fresh_run.sh [--release trixie|bookworm] [--nano]
#   (as root; Debian 13, trixie, unless told; --nano is given to run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "bench/fresh_run.sh needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
suite=trixie
run_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --release) suite=$2; shift ;;
    *) run_args+=("$1") ;;
  esac
  shift
done
case $suite in
  trixie | bookworm) ;;
  *) echo "unknown release: $suite (trixie or bookworm)" >&2; exit 2 ;;
esac

# shellcheck source=tools/debian-root.sh
source tools/debian-root.sh
# shellcheck source=tools/xvfb-display.sh
source tools/xvfb-display.sh
# shellcheck source=tools/window-layout.sh
source tools/window-layout.sh
out=$PWD/build-fresh-run
root=$out/$suite-root
xvfb_pid=""
run_pid=""
cleanup() {
  stop_children "$run_pid"
  stop_children "$xvfb_pid"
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
# The window's title and "Salir"'s place come from the program's own code
# (tools/window_layout), run in the root once run.sh has installed GTK there,
# so that they are those of the root's fonts.
echo "== Building window_layout in ${out#"$PWD"/}/layout-build"
{ cmake -S . -B "$out/layout-build" -DGIROSCOPIO_TESTS=OFF -DGIROSCOPIO_BENCH=OFF &&
  cmake --build "$out/layout-build" -j "$(nproc)" --target window_layout; } \
  >"$out/layout-build.log" 2>&1 ||
  { tail -n 40 "$out/layout-build.log" >&2; fail "building window_layout failed"; }
root_make "$suite"
user=usuario
root_user_with_tree "$user"
# Nothing downloaded beforehand: the user's apt has fetched nothing yet.
in_root apt-get clean
before=$(kib "$root")

rm -f "$out/xvfb-display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$out/xvfb-display" 2>/dev/null &
xvfb_pid=$!
display=$(xvfb_display "$out/xvfb-display") || fail "Xvfb did not start"
# The title alone does not depend on the fonts: read here, to find the window.
{ DISPLAY=$display "$out/layout-build/tools/window_layout" >"$out/host-layout.txt" 2>/dev/null &&
  wl_read <"$out/host-layout.txt"; } || fail "window_layout printed no layout"
title=$WL_TITLE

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
cp "$out/layout-build/tools/window_layout" "$root/tmp/"
{ as_user "$user" /tmp/window_layout >"$out/root-layout.txt" 2>"$out/root-layout.log" &&
  wl_read <"$out/root-layout.txt"; } || { cat "$out/root-layout.log" >&2; fail "window_layout failed in the root"; }
read -r x y <<<"$(wl_centre Btn_SALIR)"
DISPLAY=$display xdotool mousemove --window "$wid" "$x" "$y" click 1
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

#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree under build-deb/ (where
# dpkg-buildpackage also leaves the .deb, .dsc and .changes) and checks them
# with lintian. With --chroot it then proves the package the way a user meets
# it: a clean Debian 12 root made by debootstrap under build-deb/, `apt-get
# install ./giroscopio_*.deb` in it, and the installed program started there
# under Xvfb until its window shows, is screenshot and is ended by "Salir".
#
# Usage: tools/package.sh [--chroot] [--mirror URL]
#   --mirror  Debian mirror for debootstrap and the root's apt (default: the
#             one this machine's apt uses for bookworm)
# Needs root for --chroot (debootstrap, chroot, mounts).
set -euo pipefail
cd "$(dirname "$0")/.."

chroot_proof=false
mirror=""
while [ $# -gt 0 ]; do
  case $1 in
    --chroot) chroot_proof=true ;;
    --mirror) mirror=$2; shift ;;
    -h | --help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

# shellcheck source=tools/xvfb-display.sh
source tools/xvfb-display.sh

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

tools/install-deps.sh
out=$PWD/build-deb
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
deb=giroscopio_${version}_${arch}.deb
src=$out/giroscopio-$version

# --- Build ------------------------------------------------------------------
echo "== Building the package in ${out#"$PWD"/}"
mkdir -p "$out"
rm -rf --one-file-system "$src"
rm -f "$out"/giroscopio_*
mkdir -p "$src"
# The files git knows or would take (nothing ignored, so no build trees),
# as they are in the working tree.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc) \
  >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  fail "dpkg-buildpackage failed (log: ${out#"$PWD"/}/build.log)"
fi
changes=$out/giroscopio_${version}_${arch}.changes
[ -f "$out/$deb" ] || fail "no $deb was built"
echo "Built: $(cd "$out" && ls giroscopio_"$version"*)"
echo "Depends: $(dpkg-deb -f "$out/$deb" Depends)"
echo "Contents:"
dpkg-deb -c "$out/$deb" | awk '$1 !~ /^d/ {print "  " $6}'

echo "== lintian (errors and warnings fail)"
lintian --info --fail-on error,warning "$changes" || fail "lintian"
echo "lintian: no error or warning"

$chroot_proof || exit 0

# --- Proof in a clean Debian 12 root -----------------------------------------
[ "$(id -u)" -eq 0 ] || fail "--chroot needs root"
root=$out/bookworm-root
suite=bookworm
# The repositories this machine's apt reads for Debian 12, as "URI SUITE".
# shellcheck disable=SC2016  # apt's own format fields, not the shell's
repos=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
  awk '$2 ~ /^bookworm(-updates|-security)?$/' | sort -u)
if [ -z "$mirror" ]; then
  mirror=$(awk '$2 == "bookworm" {print $1; exit}' <<<"$repos")
  [ -n "$mirror" ] || fail "apt has no bookworm source here; give --mirror URL"
fi

program_pid=""
xvfb_pid=""
unmount_root() {
  local m
  for m in "$root/sys" "$root/proc"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m"; fi
  done
}
cleanup() {
  local pid
  for pid in $program_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$out/xvfb-display"
  unmount_root
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

remove_root() {
  unmount_root
  [ -d "$root" ] || return 0
  # Never delete through a mount, whoever left it.
  ! grep -q " $root/" /proc/mounts || fail "something is still mounted under $root"
  rm -rf --one-file-system "$root"
}

echo "== debootstrap --variant=minbase $suite from $mirror"
remove_root
mkdir -p "$out/debootstrap-cache"
if ! debootstrap --variant=minbase --cache-dir="$out/debootstrap-cache" \
  "$suite" "$root" "$mirror" >"$out/debootstrap.log" 2>&1; then
  tail -n 20 "$out/debootstrap.log" >&2
  fail "debootstrap failed (log: ${out#"$PWD"/}/debootstrap.log)"
fi
in_root cat /etc/debian_version | sed 's/^/Debian /'

# The same sources as this machine (updates and security too), name lookup,
# no services started by package scripts, and a plain user to run the program.
awk '{print "deb " $1 " " $2 " main"}' <<<"$repos" >"$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
in_root useradd --create-home --shell /bin/bash usuario

echo "== apt-get install ./$deb"
cp "$out/$deb" "$root/tmp/"
# Up to date, as a user's Debian 12 is.
in_root apt-get update -qq
in_root apt-get upgrade -y -qq >"$out/chroot-install.log" 2>&1 ||
  { tail -n 30 "$out/chroot-install.log" >&2; fail "apt-get upgrade failed in the root"; }
in_root sh -c "cd /tmp && apt-get install -y ./$deb" >>"$out/chroot-install.log" 2>&1 ||
  { tail -n 30 "$out/chroot-install.log" >&2; fail "apt-get install ./$deb failed"; }
grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$out/chroot-install.log"
# shellcheck disable=SC2016  # dpkg-query's own format fields
in_root dpkg-query -W -f='${Status} ${Package} ${Version}\n' giroscopio
in_root test -x /usr/bin/giroscopio || fail "/usr/bin/giroscopio missing"

echo "== Xvfb in the root (tools for the proof only, installed after the package)"
in_root apt-get install -y -qq --no-install-recommends xvfb xauth xdotool x11-utils x11-apps \
  >>"$out/chroot-install.log" 2>&1 || fail "installing Xvfb in the root failed"
fifo=$out/xvfb-display
rm -f "$fifo"
in_root Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb_pid=$!
display=$(xvfb_display "$fifo") || fail "Xvfb did not start in the root"

title="Pruebas del giroscopio MPU-6050 - QERVA 2023"
as_user() {
  chroot --userspec=usuario:usuario "$root" env -i PATH=/usr/bin:/bin HOME=/home/usuario \
    LANG=C.UTF-8 DISPLAY="$display" "$@"
}
echo "== Starting /usr/bin/giroscopio as a plain user on $display"
as_user giroscopio >"$out/chroot-program.log" 2>&1 &
program_pid=$!
wid=""
for _ in $(seq 150); do
  wid=$(as_user xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1) || true
  [ -n "$wid" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$wid" ]; then
  cat "$out/chroot-program.log" >&2
  fail "no window \"$title\" shown (program still running: $(kill -0 "$program_pid" 2>/dev/null && echo yes || echo no))"
fi
as_user xwininfo -id "$wid" |
  grep -E 'Window id|Absolute upper-left|Width|Height|Map State' | sed 's/^ *//'
as_user xprop -id "$wid" WM_CLASS

# The window as the user sees it, and one pixel of it: the status label's
# gray (128, 128, 128) at its centre (162 + 75, 124 + 9) proves it was drawn.
x=$(as_user xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print $4}')
y=$(as_user xwininfo -id "$wid" | awk '/Absolute upper-left Y/ {print $4}')
as_user xwd -root -silent >"$out/chroot-screen.xwd"
convert "xwd:$out/chroot-screen.xwd" -crop "951x486+$x+$y" +repage "$out/chroot-window.png"
rm -f "$out/chroot-screen.xwd"
pixel=$(convert "$out/chroot-window.png" -format '%[pixel:p{237,133}]' info:)
echo "Screenshot: ${out#"$PWD"/}/chroot-window.png; status label pixel: $pixel"
[ "$pixel" = "srgb(128,128,128)" ] || [ "$pixel" = "gray(128)" ] ||
  fail "the status label is not drawn gray: $pixel"

echo "== Clicking \"Salir\""
as_user xdotool mousemove --window "$wid" $((792 + 37)) $((432 + 12)) click 1
status=0
for _ in $(seq 100); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after \"Salir\""
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "The program ended with status 0."
# The root is kept after a failure, for a look inside; not after success.
cleanup
trap - EXIT
remove_root
echo "Package proof in a clean Debian 12 root: ok"

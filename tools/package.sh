#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree under build-deb/ (where
# dpkg-buildpackage also leaves the .deb, .dsc and .changes) and checks them
# with lintian. With --chroot it then proves the package the way a user meets
# it, on Debian 12 and on Debian 13: a clean root made by debootstrap under
# build-deb/ (tools/debian-root.sh), `apt-get install ./giroscopio_*.deb` in
# it, and the installed program started there by a plain user under Xvfb
# until its window shows, is screenshot and is ended by "Salir".
#
# Usage: tools/package.sh [--chroot] [--mirror URL]
#   --mirror  Debian mirror for debootstrap and the roots' apt (default: the
#             ones this machine's apt uses for bookworm)
# Needs root for --chroot (debootstrap, chroot, mounts).
set -euo pipefail
cd "$(dirname "$0")/.."

chroot_proof=false
mirror=""
while [ $# -gt 0 ]; do
  case $1 in
    --chroot) chroot_proof=true ;;
    --mirror) mirror=$2; shift ;;
    -h | --help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

# shellcheck source=tools/xvfb-display.sh
source tools/xvfb-display.sh
# shellcheck source=tools/debian-root.sh
source tools/debian-root.sh
# shellcheck source=tools/window-layout.sh
source tools/window-layout.sh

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

# --- Proof in clean Debian 12 and 13 roots -----------------------------------
[ "$(id -u)" -eq 0 ] || fail "--chroot needs root"
# window_layout, run in each root next to the installed program, says where
# its window puts "Salir" with the fonts and theme found there.
echo "== Building window_layout in ${out#"$PWD"/}/layout-build"
{ cmake -S . -B "$out/layout-build" -DGIROSCOPIO_TESTS=OFF -DGIROSCOPIO_BENCH=OFF &&
  cmake --build "$out/layout-build" -j "$(nproc)" --target window_layout; } \
  >"$out/layout-build.log" 2>&1 ||
  { tail -n 40 "$out/layout-build.log" >&2; fail "building window_layout failed"; }
program_pid=""
xvfb_pid=""
cleanup() {
  stop_children "$program_pid"
  stop_children "$xvfb_pid"
  program_pid=""
  xvfb_pid=""
  rm -f "$out/xvfb-display"
  root_unmount
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

user=usuario

# prove SUITE: installs the package in a clean Debian SUITE root, starts the
# program there as a plain user and ends it with "Salir"; fails on any step.
prove() {
  local suite=$1 log fifo display wid x y width height pixel status
  root=$out/$suite-root
  log=$out/$suite-install.log
  root_make "$suite" ${mirror:+"$mirror"}
  root_add_user "$user"

  echo "== apt-get install ./$deb"
  cp "$out/$deb" "$root/tmp/"
  in_root sh -c "cd /tmp && apt-get install -y ./$deb" >"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; fail "apt-get install ./$deb failed on $suite"; }
  grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$log"
  # shellcheck disable=SC2016  # dpkg-query's own ${...} fields
  in_root dpkg-query -W -f='${Status} ${Package} ${Version}\n' giroscopio
  in_root test -x /usr/bin/giroscopio || fail "/usr/bin/giroscopio missing"

  echo "== Xvfb in the root (tools for the proof only, installed after the package)"
  in_root apt-get install -y -qq --no-install-recommends xvfb xauth xdotool x11-utils x11-apps \
    >>"$log" 2>&1 || fail "installing Xvfb in the root failed"
  root_keep_debs
  fifo=$out/xvfb-display
  rm -f "$fifo"
  root_command
  "${root_command[@]}" Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp \
    3>"$fifo" 2>/dev/null &
  xvfb_pid=$!
  display=$(xvfb_display "$fifo") || fail "Xvfb did not start in the root"
  user_env=(DISPLAY="$display")

  # The window's title and control places, from the program's own code.
  cp "$out/layout-build/tools/window_layout" "$root/tmp/"
  as_user "$user" /tmp/window_layout >"$out/$suite-layout.txt" 2>"$out/$suite-layout.log" ||
    { cat "$out/$suite-layout.log" >&2; fail "window_layout failed on $suite"; }
  wl_read <"$out/$suite-layout.txt" || fail "window_layout printed no layout on $suite"

  echo "== Starting /usr/bin/giroscopio as a plain user on $display"
  user_command "$user"
  "${user_command[@]}" giroscopio >"$out/$suite-program.log" 2>&1 &
  program_pid=$!
  wid=""
  # shellcheck disable=SC2317  # run by wait_while_alive
  window_shown() {
    wid=$(as_user "$user" xdotool search --onlyvisible --name "^$WL_TITLE\$" 2>/dev/null | head -n1) || true
    [ -n "$wid" ]
  }
  if ! wait_while_alive "$program_pid" 30 window_shown; then
    cat "$out/$suite-program.log" >&2
    fail "no window \"$WL_TITLE\" shown (program still running: $(kill -0 "$program_pid" 2>/dev/null && echo yes || echo no))"
  fi
  as_user "$user" xwininfo -id "$wid" |
    grep -E 'Window id|Absolute upper-left|Width|Height|Map State' | sed 's/^ *//'
  as_user "$user" xprop -id "$wid" WM_CLASS

  # The window as the user sees it, and one pixel of it: the status label's
  # gray (128, 128, 128) at its centre proves it was drawn.
  read -r x y width height < <(as_user "$user" xwininfo -id "$wid" | awk '
    /Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
    /^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print x, y, w, h}')
  as_user "$user" xwd -root -silent >"$out/$suite-screen.xwd"
  convert "xwd:$out/$suite-screen.xwd" -crop "${width}x$height+$x+$y" +repage \
    "$out/$suite-window.png"
  rm -f "$out/$suite-screen.xwd"
  read -r x y <<<"$(wl_centre L_CONEXION)"
  pixel=$(convert "$out/$suite-window.png" -format "%[pixel:p{$x,$y}]" info:)
  echo "Screenshot: ${out#"$PWD"/}/$suite-window.png; status label pixel: $pixel"
  [ "$pixel" = "srgb(128,128,128)" ] || [ "$pixel" = "gray(128)" ] ||
    fail "the status label is not drawn gray: $pixel"

  echo "== Clicking \"Salir\""
  read -r x y <<<"$(wl_centre Btn_SALIR)"
  as_user "$user" xdotool mousemove --window "$wid" "$x" "$y" click 1
  status=0
  wl_wait_end "$program_pid" 10 || fail "the program did not end after \"Salir\""
  wait "$program_pid" || status=$?
  program_pid=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
  echo "The program ended with status 0."
  # The root is kept after a failure, for a look inside; not after success.
  cleanup
  root_remove
  echo "Package proof in a clean Debian $suite root: ok"
}

prove bookworm
prove trixie

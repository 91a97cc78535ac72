#!/usr/bin/env bash
# Runs a command as an X client of sway's XWayland: sway, a tiling Wayland
# compositor, headless (no seat, no GPU: wlroots' software renderer), with
# one output of the size and scale given (1920x1080 at scale 2 is 960x540
# for its clients), a runtime folder and a configuration of its own, and
# optionally only the fonts of the families named (tools/private-fonts.sh).
# The command gets DISPLAY (XWayland), WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
# SWAYSOCK, so swaymsg and grim reach this sway. sway will not run as root:
# started by root, it runs as nobody and lets root's programs on its display.
#
# Usage: tools/with-sway.sh [--output WIDTHxHEIGHT] [--scale N]
#          [--fonts "FAMILY,FAMILY..."] [--] COMMAND [ARG...]
set -euo pipefail

die() {
  echo "with-sway: $*" >&2
  exit 1
}

output=1920x1080
scale=1
fonts=""
while [ $# -gt 0 ]; do
  case $1 in
    --output) output=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --fonts) fonts=$2; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) die "unknown option $1" ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || die "no command given"
command -v sway >/dev/null || die "sway is not installed (tools/install-deps.sh)"
# shellcheck source=tools/wait-for.sh
source "$(dirname "$0")/wait-for.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/with-sway.XXXXXX")
chmod 755 "$tmp"
children=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  stop_children "${children[@]}"
  rm -rf "$tmp"
}
trap cleanup EXIT


as_sway=()
if [ "$(id -u)" -eq 0 ]; then
  as_sway=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
runtime=$tmp/runtime
mkdir -m 700 "$runtime"
[ ${#as_sway[@]} -eq 0 ] || chown nobody "$tmp" "$runtime"

# No bar, no wallpaper: the output shows the windows on sway's own
# background. sway tells its children where its displays are.
cat >"$tmp/config" <<EOF
output HEADLESS-1 resolution $output scale $scale
xwayland enable
focus_follows_mouse no
exec printf '%s\\n%s\\n' "\$DISPLAY" "\$WAYLAND_DISPLAY" >$tmp/displays
EOF

env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK HOME="$tmp" XDG_RUNTIME_DIR="$runtime" \
  XDG_CONFIG_HOME="$tmp" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_sway[@]}" sway -c "$tmp/config" >"$tmp/sway.log" 2>&1 &
children+=($!)
# shellcheck disable=SC2317  # run by wait_for
started() { [ -s "$tmp/displays" ] && compgen -G "$runtime/sway-ipc.*.sock" >/dev/null; }
if ! wait_for 20 started; then
  tail -n 30 "$tmp/sway.log" >&2
  die "sway did not start"
fi
{
  read -r display
  read -r wayland
} <"$tmp/displays"
if [ -z "$display" ] || [ -z "$wayland" ]; then die "sway gave no XWayland or Wayland display"; fi
SWAYSOCK=$(compgen -G "$runtime/sway-ipc.*.sock" | head -n 1)
export DISPLAY=$display WAYLAND_DISPLAY=$wayland XDG_RUNTIME_DIR=$runtime SWAYSOCK
# XWayland starts with the first X client; this one lets root in when sway
# runs as another user, and fails if XWayland does not come up.
if [ ${#as_sway[@]} -gt 0 ]; then
  "${as_sway[@]}" xhost "+si:localuser:$(id -un)" >/dev/null ||
    die "XWayland did not start or did not let $(id -un) in"
fi
xdpyinfo >/dev/null || die "XWayland did not start on $DISPLAY"

if [ -n "$fonts" ]; then
  IFS=, read -r -a families <<<"$fonts"
  "$(dirname "$0")/private-fonts.sh" "$tmp/fonts" "${families[@]}"
  export FONTCONFIG_FILE=$tmp/fonts/fonts.conf
fi

status=0
"$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "with-sway: the command failed; sway's log ends:" >&2
  tail -n 15 "$tmp/sway.log" >&2
fi
exit "$status"

#!/usr/bin/env bash
# Runs a command on a private X server set up as a desktop sets it up: the
# screen's own resolution, the resolution the desktop asks fonts to be drawn
# at (an XSETTINGS manager's Xft/DPI, as GNOME, Xfce or MATE set it, or the
# older X resource Xft.dpi), the desktop's GTK 2 theme and font (XSETTINGS
# Net/ThemeName and Gtk/FontName), a machine whose only fonts are those of
# one folder (a private fontconfig configuration with the machine's rules),
# or only those of the families named, first the one "Sans" means, with
# none of the machine's rules (tools/private-fonts.sh), and a window
# manager (Openbox or Metacity). The command learns the resolution the
# desktop asks for in GIROSCOPIO_TEST_DPI.
#
# Usage: tools/with-desktop.sh [--screen-dpi N] [--xsettings-dpi N]
#          [--xrdb-dpi N] [--theme NAME] [--font "FAMILY SIZE"]
#          [--fonts-only DIR] [--fonts "FAMILY,FAMILY..."]
#          [--window-manager openbox|metacity] [--] COMMAND [ARG...]
set -euo pipefail

die() {
  echo "with-desktop: $*" >&2
  exit 1
}

screen_dpi=96
xsettings_dpi=""
xrdb_dpi=""
theme=""
font=""
fonts_only=""
fonts=""
window_manager=""
on_display=0
options=()
while [ $# -gt 0 ]; do
  case $1 in
    --screen-dpi) screen_dpi=$2; shift 2 ;;
    --xsettings-dpi) xsettings_dpi=$2; options+=("$1" "$2"); shift 2 ;;
    --xrdb-dpi) xrdb_dpi=$2; options+=("$1" "$2"); shift 2 ;;
    --theme) theme=$2; options+=("$1" "$2"); shift 2 ;;
    --font) font=$2; options+=("$1" "$2"); shift 2 ;;
    --fonts-only) fonts_only=$2; options+=("$1" "$2"); shift 2 ;;
    --fonts) fonts=$2; options+=("$1" "$2"); shift 2 ;;
    --window-manager) window_manager=$2; options+=("$1" "$2"); shift 2 ;;
    --on-display) on_display=1; shift ;;
    -h | --help) sed -n '2,17p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) die "unknown option $1" ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || die "no command given"
case $window_manager in
  "" | openbox | metacity) ;;
  *) die "unknown window manager $window_manager (openbox or metacity)" ;;
esac

if [ "$on_display" -eq 0 ]; then
  # A screen 1920 pixels high keeps its size in whole millimetres close
  # enough to give back exactly 96, 100, 120, 144 or 192 dpi, and holds the
  # window even at 192 dpi.
  export XVFB_DPI=$screen_dpi XVFB_SCREEN=${XVFB_SCREEN:-2560x1920x24}
  export GIROSCOPIO_TEST_DPI=${xsettings_dpi:-${xrdb_dpi:-$screen_dpi}}
  exec "$(dirname "$0")/with-xvfb.sh" "$0" --on-display "${options[@]}" -- "$@"
fi

# shellcheck source=tools/wait-for.sh
source "$(dirname "$0")/wait-for.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/with-desktop.XXXXXX")
children=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  stop_children "${children[@]}"
  rm -rf "$tmp"
}
trap cleanup EXIT


if [ -n "$xrdb_dpi" ]; then
  printf 'Xft.dpi: %s\n' "$xrdb_dpi" | xrdb -nocpp -merge
  xrdb -query | grep -qx "Xft.dpi:[[:space:]]*$xrdb_dpi" || die "xrdb did not set Xft.dpi"
fi

if [ -n "$fonts_only" ]; then
  # The machine's own font rules (which family "Sans" means, and so on), but
  # only the fonts of one folder to choose from.
  [ -d "$fonts_only" ] || die "no font folder $fonts_only"
  cat >"$tmp/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$fonts_only</dir>
  <cachedir>$tmp/fontconfig</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
EOF
  export FONTCONFIG_FILE=$tmp/fonts.conf
fi

if [ -n "$fonts" ]; then
  [ -z "$fonts_only" ] || die "--fonts and --fonts-only exclude each other"
  IFS=, read -r -a families <<<"$fonts"
  "$(dirname "$0")/private-fonts.sh" "$tmp/fonts" "${families[@]}"
  export FONTCONFIG_FILE=$tmp/fonts/fonts.conf
fi

if [ -n "$xsettings_dpi$theme$font" ]; then
  : >"$tmp/xsettingsd.conf"
  # Xft/DPI is in 1024ths of a dot per inch.
  [ -z "$xsettings_dpi" ] || printf 'Xft/DPI %d\n' $((xsettings_dpi * 1024)) >>"$tmp/xsettingsd.conf"
  [ -z "$theme" ] || printf 'Net/ThemeName "%s"\n' "$theme" >>"$tmp/xsettingsd.conf"
  [ -z "$font" ] || printf 'Gtk/FontName "%s"\n' "$font" >>"$tmp/xsettingsd.conf"
  xsettingsd --config="$tmp/xsettingsd.conf" 2>"$tmp/xsettingsd.log" &
  children+=($!)
  if ! wait_for 10 grep -q "Took ownership of selection" "$tmp/xsettingsd.log"; then
    cat "$tmp/xsettingsd.log" >&2
    die "xsettingsd did not become the XSETTINGS manager"
  fi
fi

if [ -n "$window_manager" ]; then
  # The manager's own configuration, not one in the user's home.
  case $window_manager in
    openbox)
      XDG_CONFIG_HOME=$tmp XDG_CACHE_HOME=$tmp openbox --sm-disable >"$tmp/wm.log" 2>&1 &
      ;;
    metacity)
      # Settings in memory and no session bus: the user's desktop is left alone.
      env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$tmp" XDG_CACHE_HOME="$tmp" \
        GSETTINGS_BACKEND=memory metacity --sm-disable >"$tmp/wm.log" 2>&1 &
      ;;
  esac
  children+=($!)
  # shellcheck disable=SC2317  # run by wait_for
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
  if ! wait_for 10 wm_running; then
    cat "$tmp/wm.log" >&2
    die "$window_manager did not start"
  fi
  # Openbox announces itself before it manages windows: a window mapped in
  # between is never managed. Ready means a window we map shows up in the
  # manager's client list; a probe that went unseen is mapped again, anew,
  # until 20 s have passed (a loaded machine starts the manager slowly).
  # shellcheck disable=SC2317  # run by wait_for
  probe_managed() {
    local id
    id=$(xdotool search --name "^$probe_title\$" 2>/dev/null | head -n 1) || return 1
    [ -n "$id" ] || return 1
    xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -qiw "$(printf '0x%x' "$id")"
  }
  managed=false
  for try in 1 2 3 4 5; do
    probe_title=with-desktop-probe-$$-$try
    xmessage -title "$probe_title" -name "$probe_title" probe >/dev/null 2>&1 &
    probe_pid=$!
    wait_for 4 probe_managed && managed=true
    stop_children "$probe_pid"
    $managed && break
  done
  if ! $managed; then
    cat "$tmp/wm.log" >&2
    die "$window_manager does not manage windows"
  fi
fi

status=0
"$@" || status=$?
exit "$status"

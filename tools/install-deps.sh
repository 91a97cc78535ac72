#!/usr/bin/env bash
# Installs the Debian 12 packages this project needs, in three sets:
#   --run   building and running the program and the simulated board
#   --nano  that, plus the firmware's toolchain and the simulated Nano
#   --test  everything: the above plus what the tests, fuzzers, benchmarks,
#           the package and its proof need (the default)
# Runs apt-get only when something is missing; uses sudo when not root.
set -euo pipefail

want="test"
case ${1:-} in
  "" | --test) ;;
  --run) want=run ;;
  --nano) want=nano ;;
  -h | --help) sed -n '2,7p' "$0"; exit 0 ;;
  *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
esac

# Building and running the program: the log's font is FreeMono, the window's
# "Sans" is DejaVu Sans on a Debian desktop. For running alone these are
# installed without what they only recommend (a Debian packaging toolset, man
# pages, a D-Bus daemon, Python, image codecs), so the few recommended
# packages GTK 2 uses at run time are named here. A port that will not open
# is explained with the system's reason in the user's language: glibc's
# translations, and the locales to make one such as es_ES.UTF-8 from.
run_packages=(
  build-essential cmake pkgconf
  libgtk2.0-dev libx11-dev fonts-freefont-ttf fonts-dejavu-core
  libgtk2.0-bin libgail-common librsvg2-common
  libc-l10n locales
)
# The firmware (avr-gcc and the Arduino core) and the simulated Nano (simavr).
nano_packages=(
  gcc-avr avr-libc arduino-core-avr libsimavr-dev
)
# The tests, fuzzers, benchmarks (one with a wall clock sped up by
# libfaketime), the Debian package and its proof; the
# format and script checks; the desktop themes and fonts the window is tried
# with; for the screen reader tests, the accessibility bus and registry, a
# session bus of its own, GTK 2's accessibility modules, a client library
# that reads the tree, and Orca itself with speech-dispatcher (whose dummy
# output module, in the same package, speaks to no sound card); for the
# window under a tiling Wayland compositor, sway with XWayland, grim to read
# its output and a JSON reader for its layout tree; the Noto fonts GNOME and
# KDE desktops bring (with them "Sans" is Noto Sans: the tests must pass on
# such a machine too).
test_packages=(
  libgtest-dev libbenchmark-dev
  clang libclang-rt-dev
  xvfb xauth x11-utils imagemagick
  libx11-dev xdotool xclip faketime
  desktop-file-utils appstream
  debhelper dpkg-dev lintian debootstrap git
  xsettingsd x11-xserver-utils openbox libxtst-dev
  avrdude
  # The sketch built as Debian's Arduino IDE builds it.
  arduino-builder
  at-spi2-core dbus-daemon libatk-adaptor libatspi2.0-dev
  gnome-themes-extra greybird-gtk-theme gtk2-engines-murrine arc-theme numix-gtk-theme
  fonts-cantarell fonts-urw-base35 fonts-droid-fallback fonts-noto-core
  sway xwayland grim libjson-glib-dev
  clang-format-19 shellcheck
  # A test not run as root hangs a pseudo-terminal up through it, as root
  # (tests/support/tty_hangup.cc).
  sudo
)
# Installed without what they only recommend (for Metacity, a desktop's worth
# of media and spelling packages the tests never use; for Orca and
# speech-dispatcher, a braille daemon and a speech synthesizer the test
# replaces with the dummy output).
test_without_recommends=(metacity orca speech-dispatcher)

# Those in `lean` are installed without what they only recommend.
packages=()
lean=()
case $want in
  run) lean=("${run_packages[@]}") ;;
  nano) lean=("${run_packages[@]}" "${nano_packages[@]}") ;;
  test)
    packages=("${run_packages[@]}" "${nano_packages[@]}" "${test_packages[@]}")
    lean=("${test_without_recommends[@]}")
    ;;
esac

# missing PACKAGE...: those not installed yet.
missing() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
      echo "$p"
    fi
  done
}
mapfile -t missing < <(missing "${packages[@]}")
mapfile -t missing_lean < <(missing "${lean[@]}")
[ $((${#missing[@]} + ${#missing_lean[@]})) -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
# Waits for another apt or dpkg run to finish rather than failing at once.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
echo "Instalando: ${missing[*]} ${missing_lean[*]}"
"${apt[@]}" update -qq
[ ${#missing[@]} -eq 0 ] || "${apt[@]}" install -y -qq "${missing[@]}"
[ ${#missing_lean[@]} -eq 0 ] || "${apt[@]}" install -y -qq --no-install-recommends "${missing_lean[@]}"
# Fonts whose folder a later package's script changes (xfonts-base rewrites
# its fonts.dir after fontconfig has made its cache) leave that cache stale
# on a machine that got them all at once; every program using fonts would
# then read those folders again at each start.
if command -v fc-cache >/dev/null; then "${sudo[@]}" fc-cache -s; fi

#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the program.
# Runs apt-get only when something is missing; uses sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtk2.0-dev fonts-freefont-ttf locales
  libgtest-dev libbenchmark-dev
  clang libclang-rt-dev
  xvfb xauth x11-utils imagemagick
  libx11-dev xdotool xclip
  desktop-file-utils appstream
  debhelper dpkg-dev lintian debootstrap
  xsettingsd x11-xserver-utils openbox libxtst-dev
  gcc-avr avr-libc arduino-core-avr avrdude libsimavr-dev
)
# Installed without what they only recommend (for Metacity, a desktop's worth
# of media and spelling packages the tests never use).
without_recommends=(metacity)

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
mapfile -t missing_lean < <(missing "${without_recommends[@]}")
[ $((${#missing[@]} + ${#missing_lean[@]})) -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
echo "Instalando: ${missing[*]} ${missing_lean[*]}"
"${apt[@]}" update -qq
[ ${#missing[@]} -eq 0 ] || "${apt[@]}" install -y -qq "${missing[@]}"
[ ${#missing_lean[@]} -eq 0 ] || "${apt[@]}" install -y -qq --no-install-recommends "${missing_lean[@]}"

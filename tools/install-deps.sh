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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Instalando: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"

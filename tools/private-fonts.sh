#!/usr/bin/env bash
# Makes a fontconfig configuration that knows only the fonts of the families
# named, so that a test measuring text gets the same fonts on every machine:
# DIR/fonts.conf (for FONTCONFIG_FILE) sees the font files of those families
# and nothing else the machine has (no other fonts, no user fonts, none of
# the machine's rules); "Sans" and "sans-serif" mean the first family named.
# Font files are drawn as Debian draws them by default: anti-aliased, slight
# hinting, grayscale. Fails when a family has no font file on the machine.
#
# Usage: tools/private-fonts.sh DIR FAMILY [FAMILY...]
set -euo pipefail

die() {
  echo "private-fonts: $*" >&2
  exit 1
}

[ $# -ge 2 ] || die "usage: $0 DIR FAMILY [FAMILY...]"
dir=$1
shift

# The files, found with the machine's own configuration, as links in a folder
# of our own: fontconfig reads folders, not single files.
rm -rf "$dir/files" "$dir/cache"
mkdir -p "$dir/files" "$dir/cache"
for family in "$@"; do
  found=0
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    ln -sf "$file" "$dir/files/$(basename "$file")"
    found=1
  done < <(env -u FONTCONFIG_FILE fc-list --format '%{file}\n' ":family=$family")
  [ "$found" -eq 1 ] || die "no font of the family \"$family\" is installed"
done

xml() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }
sans=$(xml "$1")
cat >"$dir/fonts.conf.new" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$(xml "$dir/files")</dir>
  <cachedir>$(xml "$dir/cache")</cachedir>
  <alias binding="same"><family>Sans</family><prefer><family>$sans</family></prefer></alias>
  <alias binding="same"><family>sans-serif</family><prefer><family>$sans</family></prefer></alias>
  <match target="pattern">
    <edit name="antialias" mode="append"><bool>true</bool></edit>
    <edit name="hinting" mode="append"><bool>true</bool></edit>
    <edit name="hintstyle" mode="append"><const>hintslight</const></edit>
    <edit name="lcdfilter" mode="append"><const>lcddefault</const></edit>
  </match>
</fontconfig>
EOF
mv "$dir/fonts.conf.new" "$dir/fonts.conf"

#!/usr/bin/env bash
# What a desktop and a software centre read, checked as installed: the menu
# entry passes desktop-file-validate with nothing to say, the AppStream file
# passes appstreamcli with no error or warning and finds its menu entry, and
# the entry's icon is in the hicolor theme.
# Usage: desktop_files_test.sh <build dir>
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
share=$root/usr/share

entries=("$share"/applications/*.desktop)
if [ ${#entries[@]} -ne 1 ] || [ ! -f "${entries[0]}" ]; then
  fail "expected one menu entry, found: ${entries[*]}"
fi
entry=${entries[0]}
said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed: $said"
[ -z "$said" ] || fail "desktop-file-validate: $said"

# No network here: the screenshot's address is not fetched.
said=$(appstreamcli validate-tree --no-net --pedantic "$root" 2>&1) || fail "appstreamcli: $said"
echo "$said"
! grep -qE '^ *[EW]: ' <<<"$said" || fail "appstreamcli reports an error or a warning"
id=$(basename "$entry" .desktop)
[ -f "$share/metainfo/$id.metainfo.xml" ] || fail "no metainfo named after the entry's id $id"

icon=$(sed -n 's/^Icon=//p' "$entry")
for size in 16 32 48 256; do
  [ -f "$share/icons/hicolor/${size}x$size/apps/$icon.png" ] || fail "no ${size}px icon named $icon"
done
echo "ok: $(basename "$entry"), $id.metainfo.xml, icon $icon"

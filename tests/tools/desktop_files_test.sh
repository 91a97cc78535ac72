#!/usr/bin/env bash
# What a desktop and a software centre read, checked as installed: the menu
# entry passes desktop-file-validate with nothing to say, the AppStream file
# passes appstreamcli with no error or warning and finds its menu entry, and
# the entry's icon is in the hicolor theme. And what udev reads: the rule
# that gives the user at the seat each Nano chip's serial port and keeps
# ModemManager off it, where udev looks and read before the seat's rules.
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

rules=("$root"/usr/lib/udev/rules.d/*giroscopio*.rules)
if [ ${#rules[@]} -ne 1 ] || [ ! -f "${rules[0]}" ]; then
  fail "expected one udev rule in /usr/lib/udev/rules.d, found: ${rules[*]}"
fi
rule=${rules[0]}
name=$(basename "$rule")
# uaccess tags are turned into access by 73-seat-late.rules: udev reads the
# files of all its folders in name order.
[[ "$name" < "73-seat-late.rules" ]] || fail "$name sorts after 73-seat-late.rules"
# rule_for SUBSYSTEM KEY VENDOR PRODUCT: the line matching the chip by KEY
# in SUBSYSTEM (ATTRS for the serial port, whose parent has the ids; ATTR for
# the USB device).
rule_for() {
  grep -E "^SUBSYSTEM==\"$1\", $2\{idVendor\}==\"$3\", $2\{idProduct\}==\"$4\", " "$rule"
}
for chip in 1a86:7523 0403:6001 10c4:ea60 2341:0043; do
  vendor=${chip%:*} product=${chip#*:}
  port=$(rule_for tty ATTRS "$vendor" "$product") || fail "$name: no line for the serial port of $chip"
  grep -qF 'TAG+="uaccess"' <<<"$port" || fail "$name: the serial port of $chip has no uaccess"
  grep -qF 'ENV{ID_MM_DEVICE_IGNORE}="1"' <<<"$port" ||
    fail "$name: ModemManager is not kept off the serial port of $chip"
  usb=$(rule_for usb ATTR "$vendor" "$product") || fail "$name: no line for the USB device $chip"
  grep -qF 'ENV{ID_MM_DEVICE_IGNORE}="1"' <<<"$usb" ||
    fail "$name: ModemManager is not kept off the USB device $chip"
  # A software centre offers the package for the chip.
  modalias="usb:v${vendor^^}p${product^^}d*"
  grep -qF "<modalias>$modalias</modalias>" "$share/metainfo/$id.metainfo.xml" ||
    fail "$id.metainfo.xml provides no $modalias"
done
# Both blocks are reached: the serial ports' and the USB devices'.
grep -qx 'SUBSYSTEM=="tty", GOTO="giroscopio_tty"' "$rule" || fail "$name: tty block not reached"
grep -qx 'SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", GOTO="giroscopio_usb"' "$rule" ||
  fail "$name: USB device block not reached"
for label in giroscopio_tty giroscopio_usb giroscopio_end; do
  grep -qx "LABEL=\"$label\"" "$rule" || fail "$name: no LABEL $label"
done
# The port is made raw as it appears, by the chips' lines alone.
for chip in 1a86:7523 0403:6001 10c4:ea60 2341:0043; do
  rule_for tty ATTRS "${chip%:*}" "${chip#*:}" | grep -qF 'ENV{GIROSCOPIO_BOARD}="1"' ||
    fail "$name: the serial port of $chip is not made raw as it appears"
done
# The command run as a port appears: the package's helper, where udev looks
# for a program named without a folder.
command=$(sed -n 's/^ACTION=="add", ENV{GIROSCOPIO_BOARD}=="1", PROGRAM="\(.*\)"$/\1/p' "$rule")
[ -n "$command" ] || fail "$name: no command makes a new port raw"
helper=$root/usr/lib/udev/${command%% *}
[ -x "$helper" ] || fail "$name: ${command%% *} is not installed in /usr/lib/udev"
command="$helper ${command#* }"
# Run on a pseudo-terminal set as a freshly plugged port is (echo, line
# editing) plus what a program may have set already: the command must leave
# no echo and no line editing, and keep flow control and speed (the
# program's to set; a pseudo-terminal keeps no word size or parity) and
# hupcl (a Nano resets at each open).
settings=$(SHELL=/bin/bash script -qec "stty -F \"\$(tty)\" 9600 ixon ixoff hupcl echo icanon icrnl opost isig iexten &&
  ${command//\$devnode/\"\$(tty)\"} && stty -a" /dev/null) || fail "$name: $command failed: $settings"
read -r -a words <<<"$(tr -s ';\r\n' '   ' <<<"$settings")"
for want in -echo -echoe -echok -echoctl -echoke -icanon -isig -iexten -icrnl -opost \
  hupcl ixon ixoff 9600; do
  printf '%s\n' "${words[@]}" | grep -qx -- "$want" || fail "$name: after \"$command\": no $want in: $settings"
done
echo "ok: $name"

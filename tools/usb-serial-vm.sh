#!/usr/bin/env bash
# The program on a real USB serial driver: a small Debian 12 virtual machine
# (QEMU; KVM where this machine has it, else plain emulation) gets QEMU's
# emulated FT232 adapter, which the guest kernel's own ftdi_sio driver binds
# as /dev/ttyUSB0, and the adapter's far end is fed on this machine by the
# simulated board (board_sim, or with --nano the firmware on the simulated
# Nano). Inside the guest the program runs under Xvfb and is driven with
# clicks; this machine watches the adapter through QEMU's usb_serial_* trace
# events and every byte the guest sends to the board, and pulls the adapter
# out and plugs it in again through QEMU's monitor.
#
# The guest installs the package's udev rule and runs the program as a user
# in "dialout". Checked: the driver is ftdi_sio; udev left the new port raw
# before anything opened it; data flows (the log shows lines); the line
# settings reach the adapter at "Conectar" (115200 8N1, no flow control);
# DTR rises at "Conectar" and drops at "Desconectar"; with another program
# holding the port, "Conectar" names it in the log, "Desconectar" leaves DTR
# up and the other program's last close drops it; unplugging while
# connected shows «DESCONECTADO» (the label's gray) and the lost board in the
# log, and plugging the adapter in again reconnects by itself on the same
# path, says so in the log, and brings the lines back; 6 data bits, which
# ftdi_sio does not take, give the error box that names them, while 9600 7E2,
# 19200 8O1 and 1.5 stop bits (asked as two) reach the adapter; no byte
# reaches the board at "Conectar", at the reconnect, or ever but in the
# instant udev's helper makes a new port raw (counted apart, as a note);
# "Salir" ends with status 0, and so does the window destroyed by another X
# client while connected. A second user, outside "dialout" and in Spanish,
# presses "Conectar": the box gives the system's reason and the command that
# adds the user to the group, the label stays gray and nothing is sent.
# Prints what it saw, a summary and the time of each phase; exits 1 when a
# check fails.
#
# The guest's disk (Debian 12 with its kernel, udev, Xvfb, xdotool and what
# tools/install-deps.sh --run installs) is made once in a clean root
# (tools/debian-root.sh) and kept in /var/cache/giroscopio/vm; it is made
# again when its packages or the part of this script that makes it change,
# or install-deps.sh's run set. The program is built on this machine
# (build-vm/) and reaches the guest through a shared folder, with this
# script's guest part, the window helpers and the package's udev rule and
# its helper.
#
# KVM is used when it works here: /dev/kvm that opens is not enough (under
# some nested hypervisors a guest on it never says a word), so the guest's
# kernel is first booted on it alone, without its disk, and must get to the
# panic that it has no root within 20 s (emulated, it takes 4); else the
# guest runs emulated.
#
# Usage: tools/usb-serial-vm.sh [--nano] [--new-image] [--accel kvm|tcg]
#                                (as root, on Debian 12)
#   --nano       feed the adapter from the simulated Nano instead of board_sim
#   --new-image  make the guest's disk again even if the kept one is current
#   --accel      kvm: use KVM, and stop if it does not work here; tcg: plain
#                emulation, without trying KVM
# Inside the guest it runs itself as: usb-serial-vm.sh --guest SHARE
set -euo pipefail
# Read whole before it runs: a run takes minutes, and the file may change
# meanwhile.
{

# Packages the guest has beyond install-deps.sh --run: its kernel (ftdi_sio
# and usbserial are modules of Debian's kernel), udev for the device nodes
# and /dev/serial/by-id, and what drives the window: Xvfb, xdotool, xclip
# (reads the log's text) and ImageMagick (reads the label's colour).
guest_packages=(
  linux-image-amd64 kmod udev
  xvfb xauth xdotool xclip imagemagick
)

# The guest's first process: mounts what the kernel offers, the shared
# folder, runs the guest part from it and powers the machine off.
guest_init() {
  cat <<'EOF'
#!/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts -o mode=0620,gid=5,ptmxmode=0666 devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
mount -t tmpfs -o mode=755 run /run
mount -t tmpfs -o mode=1777 tmp /tmp
hostname giroscopio-vm
modprobe 9pnet_virtio
modprobe 9p
mkdir -p /mnt/share
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /mnt/share; then
  bash /mnt/share/usb-serial-vm.sh --guest /mnt/share
  echo "@@ guest-exit $?"
else
  echo "@@ guest-exit no-share"
fi
sync
echo o >/proc/sysrq-trigger
sleep 60
EOF
}

# ---------------------------------------------------------------------------
# Inside the guest.

# The user the program runs as: one in "dialout", as on a machine whose
# seat gives no access of its own (the guest has no login manager). Unlike
# root, such a user cannot open a port before udev has handled it.
guest_user=usuario
# And one outside "dialout", who may not open the port: the package's rule
# grants access only to a user logged in at the seat, and there is none.
guest_outsider=invitado

# guest_main SHARE: runs the program and writes what it saw to
# SHARE/out/guest-checks.txt, one "ok NAME DETAIL" or "FAIL NAME DETAIL" a
# line; announces each step on the console as "@@ STEP" for this machine.
guest_main() {
  # Shared by the steps below.
  local share=$1 port=/dev/ttyUSB0 program_pid lost=0
  export HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
  cd "$share"
  out=$share/out
  checks=$out/guest-checks.txt
  : >"$checks"
  # Sourced here, not in a step: the tables they declare belong to the
  # function that sources them, and the steps below all read them.
  # shellcheck source=tools/gui-drive.sh
  source tools/gui-drive.sh
  # shellcheck source=tools/wait-for.sh
  source tools/wait-for.sh
  guest_setup
  # Returns 1 without the port: set -e ends the run there.
  guest_port_ready
  guest_connect
  guest_shared_port
  guest_unplug
  guest_replug
  guest_refused_setting
  guest_settings
  guest_quit
  outsider_case
  guest_destroyed
}

# guest_setup: the programs copied into the guest's memory, its two users,
# and the package's udev rule and helper in their places.
guest_setup() {
  GD_BUILD=/tmp/build
  GD_TMP=$(mktemp -d)
  trap gd_cleanup EXIT
  # The programs run from the guest's own memory, not the shared folder;
  # the program as the user, started by a script in its place that becomes
  # it (the same process).
  mkdir -p "$GD_BUILD/app" "$GD_BUILD/tools"
  cp build/app/giroscopio "$GD_BUILD/giroscopio"
  cp build/tools/window_layout "$GD_BUILD/tools/"
  useradd --no-create-home --home-dir /tmp --groups dialout "$guest_user"
  useradd --no-create-home --home-dir /tmp "$guest_outsider"
  # VM_USER, when set, names another user to run it as.
  # shellcheck disable=SC2016  # expanded by the script written
  printf '#!/bin/sh\nu=${VM_USER:-%s}\nexec setpriv --reuid="$u" --regid="$u" --init-groups env HOME=/tmp %s "$@"\n' \
    "$guest_user" "$GD_BUILD/giroscopio" >"$GD_BUILD/app/giroscopio"
  chmod 755 "$GD_BUILD/app/giroscopio"
  # The package's udev rule and its helper, where the package puts them.
  cp data/70-giroscopio.rules /usr/lib/udev/rules.d/
  cp build/serial/giroscopio-puerto-crudo /usr/lib/udev/
}

# guest_port_ready: udev started and the adapter found as $port, bound by
# ftdi_sio and left raw; without the port the run ends here, failing.
guest_port_ready() {
  step booted
  /lib/systemd/systemd-udevd --daemon
  udevadm trigger --type=subsystems --action=add
  udevadm trigger --type=devices --action=add
  udevadm settle --timeout=120 || true
  wait_for 60 test -e "$port" || true
  if [ ! -e "$port" ]; then
    local ports=(/dev/ttyUSB* /dev/ttyACM*)
    check FAIL driver "no $port; there are: ${ports[*]}"
    step "done"
    return 1
  fi
  local driver
  driver=$(basename "$(readlink -f /sys/class/tty/ttyUSB0/device/driver)")
  check "$([ "$driver" = ftdi_sio ] && echo ok || echo FAIL)" driver "$port bound by $driver"
  local links=(/dev/serial/by-id/*)
  check ok by-id "${links[*]}"
  # The port as udev left it, before the program first opens it.
  local settings words
  settings=$(stty -F "$port" -a | tr -s ';\n' '  ')
  words=" $settings "
  if [[ $words == *" -echo "* && $words == *" -icanon "* && $words == *" hupcl "* ]]; then
    check ok raw-at-plug "$(stat -c '%U:%G %a' "$port"), -echo -icanon hupcl before any open"
  else
    check FAIL raw-at-plug "not raw before the first open: $settings"
  fi
  step port-ready
}

# guest_connect: the program started (its pid in program_pid), connected
# and disconnected.
guest_connect() {
  gd_start_xvfb
  gd_start_program program_pid
  step window
  shot window-start

  # "Conectar" with the default port and settings (/dev/ttyUSB0, 115200 8N1),
  # then "Desconectar".
  step connect
  gd_click "${GD_BTN_CONECTAR[@]}"
  if gd_wait_status connected 60; then
    check ok connect "CONECTADO"
  else
    check FAIL connect "the label did not turn green within 60 s"
  fi
  step connected
  sleep 3
  local lines1 lines2
  lines1=$(read_log | count_lines)
  sleep 3
  read_log >"$out/log-connected.txt"
  lines2=$(count_lines <"$out/log-connected.txt")
  if [ "$lines2" -gt "$lines1" ] && [ "$lines1" -gt 0 ]; then
    check ok data "$lines1 then $lines2 attitude lines in the log"
  else
    check FAIL data "$lines1 then $lines2 attitude lines in the log"
  fi
  shot window-connected
  step disconnect
  gd_click "${GD_BTN_DESCONECTAR[@]}"
  if gd_wait_status disconnected 30; then
    check ok disconnect "DESCONECTADO"
  else
    check FAIL disconnect "still CONECTADO 30 s after \"Desconectar\""
  fi
  step disconnected
}

# guest_shared_port: another program holds the port (a terminal left open, or a first copy
# of this one), as the same user: "Conectar" names it in the log, and
# "Desconectar" leaves DTR up under it, which would reset its board; its
# own close, the last, drops DTR. The pauses let this machine take its
# counts at each step before the next thing happens.
guest_shared_port() {
  setpriv --reuid="$guest_user" --regid="$guest_user" --init-groups \
    sh -c "exec sleep infinity <>$port" &
  local holder=$!
  wait_for 10 sh -c "ls -l /proc/$holder/fd | grep -q ttyUSB0" ||
    check FAIL shared-holder "the other program did not open $port"
  sleep 1
  step shared-connect
  sleep 1
  gd_click "${GD_BTN_CONECTAR[@]}"
  gd_wait_status connected 60 || check FAIL shared-connect "the label did not turn green within 60 s"
  sleep 1
  log_check shared-log log-shared.txt "log lines with another program on the port" \
    "^Otro programa también tiene abierto el puerto: sleep \\(PID $holder\\)$" \
    "the log does not name the other program (sleep, PID $holder)"
  gd_click "${GD_BTN_DESCONECTAR[@]}"
  gd_wait_status disconnected 30 || check FAIL shared-disconnect "still CONECTADO 30 s after \"Desconectar\""
  sleep 1
  step shared-disconnected
  sleep 1
  stop_children "$holder"
  sleep 1
  step shared-released
  gd_click "${GD_BTN_LIMPIAR[@]}"
}

# guest_unplug: connected again, and the adapter pulled out; lost becomes 1
# when the label turned gray.
guest_unplug() {
  step connect-again
  gd_click "${GD_BTN_CONECTAR[@]}"
  gd_wait_status connected 60 || check FAIL connect-again "the label did not turn green within 60 s"
  sleep 2
  # From here on the log holds only what came after.
  gd_click "${GD_BTN_LIMPIAR[@]}"
  step unplug
  wait_for 60 test ! -e "$port" || check FAIL unplug "$port still there 60 s after device_del"
  step unplugged
  if gd_wait_status disconnected 30; then
    lost=1
    check ok lost-label "the label turned gray (DESCONECTADO)"
  else
    check FAIL lost-label "the label is still green (CONECTADO) 30 s after the unplug"
  fi
  sleep 2
  shot window-unplugged
  log_check lost-log log-unplugged.txt "log lines after the unplug" \
    '^Se ha perdido la conexión con Arduino$' "no log line says the connection to the board was lost"
  if [ -n "$(find /proc/"$program_pid"/fd -lname '*ttyUSB*(deleted)*' 2>/dev/null)" ]; then
    check FAIL released "the program keeps the removed $port open"
  else
    check ok released "the program holds no removed device"
  fi
}

# guest_replug: plugged in again. udev, as it sets the new port up, says on the console
# when the package's rule has made it raw, and holds the port 3 s before
# it gets its group: this machine then counts apart the bytes of the
# rule's instant and those of the program's reconnect, which cannot open
# the port before.
guest_replug() {
  cat >/usr/lib/udev/rules.d/71-vm-step.rules <<'EOF'
ACTION=="add", SUBSYSTEM=="tty", KERNEL=="ttyUSB0", PROGRAM="/bin/sh -c 'echo @@ plug-raw >/dev/console; sleep 3'"
EOF
  udevadm control --reload
  step replug
  wait_for 60 test -e "$port" || true
  if [ -e "$port" ]; then
    check ok replug-path "the adapter is back as $port"
  else
    local ports=(/dev/ttyUSB*)
    check FAIL replug-path "not back as $port; there are: ${ports[*]}"
  fi
  step replugged
  if [ "$lost" -eq 0 ]; then
    check FAIL reconnect-label "the label never left CONECTADO"
  elif gd_wait_status connected 60; then
    check ok reconnect-label "CONECTADO again without a click"
  else
    check FAIL reconnect-label "still not CONECTADO 60 s after the re-plug"
  fi
  local held
  held=$(find /proc/"$program_pid"/fd -lname "$port" 2>/dev/null | wc -l)
  check "$([ "$held" -gt 0 ] && echo ok || echo FAIL)" reconnect-path "$held descriptor(s) of the program on $port"
  sleep 2
  shot window-replugged
  log_check reconnect-log log-replugged.txt "log lines since the unplug" \
    '^Conexión recuperada con Arduino$' "no log line says the program reconnected"
  gd_click "${GD_BTN_LIMPIAR[@]}"
  sleep 3
  local lines3
  lines3=$(read_log | count_lines)
  if [ "$lines3" -gt 0 ]; then
    check ok data-again "$lines3 attitude lines in 3 s after the re-plug"
  else
    check FAIL data-again "no attitude line in 3 s after the re-plug"
  fi
  step disconnect-again
  gd_click "${GD_BTN_DESCONECTAR[@]}"
  gd_wait_status disconnected 30 || check FAIL disconnect-again "still CONECTADO 30 s after \"Desconectar\""
  step disconnected-again
}

# guest_refused_setting: a word size the adapter does not take: an error,
# not «CONECTADO».
guest_refused_setting() {
  step refused
  set_field E_BITS 6
  gd_click "${GD_BTN_CONECTAR[@]}"
  local box
  if box=$(wait_dialog "$program_pid" 60); then
    import -window root "$out/box-refused.png" 2>/dev/null || true
    dialog_texts "$box" >"$out/box-refused.txt"
    report_lines "the message box's texts" "$out/box-refused.txt"
    if grep -qxF '[001] Error al abrir el puerto' "$out/box-refused.txt" &&
      grep -qF 'el adaptador no admite 6 bits de datos' "$out/box-refused.txt"; then
      check ok refused "$(grep -F 'no admite' "$out/box-refused.txt")"
    else
      check FAIL refused "the box does not say the adapter refused 6 data bits (out/box-refused.*)"
    fi
    xdotool key --clearmodifiers Escape
    wait_for 30 no_dialog "$program_pid" || check FAIL refused "the box did not close"
  else
    check FAIL refused "no message box within 60 s of \"Conectar\" with 6 data bits"
  fi
  if gd_is_connected; then
    check FAIL refused-label "CONECTADO with a setting the adapter refused"
  else
    check ok refused-label "DESCONECTADO"
  fi
  step refused-done
}

# guest_settings: settings the adapter takes, each connected and
# disconnected: this machine reads them at the adapter.
guest_settings() {
  local row speed bits parity stop
  for row in "9600 7 E 2" "19200 8 O 1" "115200 8 N 1.5"; do
    read -r speed bits parity stop <<<"$row"
    step "settings-$speed"
    set_field E_VELOCIDAD "$speed"
    set_field E_BITS "$bits"
    set_field E_PARIDAD "$parity"
    set_field E_BITSPARADA "$stop"
    gd_click "${GD_BTN_CONECTAR[@]}"
    if gd_wait_status connected 60; then
      check ok "settings-$speed" "CONECTADO at $speed $bits$parity$stop"
    else
      check FAIL "settings-$speed" "not CONECTADO at $speed $bits$parity$stop within 60 s"
      [ -z "$(dialog_of "$program_pid")" ] || xdotool key --clearmodifiers Escape
    fi
    step "settings-$speed-on"
    gd_click "${GD_BTN_DESCONECTAR[@]}"
    gd_wait_status disconnected 30 || true
  done
}

# guest_quit: "Salir".
guest_quit() {
  step quit
  local status=0
  if gd_click "${GD_BTN_SALIR[@]}" && wl_wait_end "$program_pid" 30; then
    wait "$program_pid" || status=$?
    gd_forget_child "$program_pid"
    check "$([ "$status" -eq 0 ] && echo ok || echo FAIL)" quit "exit status $status"
  else
    check FAIL quit "the program still runs 30 s after \"Salir\""
  fi
}

# guest_destroyed: the program started again, connected, and its window
# destroyed by another X client.
guest_destroyed() {
  step destroy
  gd_start_program program_pid
  gd_click "${GD_BTN_CONECTAR[@]}"
  if gd_wait_status connected 60; then
    xdotool windowclose "$(main_window)"
    local status=0
    if wl_wait_end "$program_pid" 30; then
      wait "$program_pid" || status=$?
      gd_forget_child "$program_pid"
      check "$([ "$status" -eq 0 ] && echo ok || echo FAIL)" destroyed "window destroyed while connected: exit status $status"
    else
      check FAIL destroyed "the program still runs 30 s after its window was destroyed"
    fi
  else
    check FAIL destroyed "the program started again did not connect within 60 s"
  fi
  cp "$GD_TMP/program.log" "$out/program-stderr.txt" 2>/dev/null || true
  step "done"
}

# outsider_case: the program run by a user outside "dialout", in Spanish,
# presses "Conectar" on the port: the box says the system's reason and the
# fix, the label stays gray, and nothing reaches the board.
outsider_case() {
  local mode groups
  # ls marks an ACL, which uaccess would have given, with a "+".
  # shellcheck disable=SC2012
  mode="$(stat -c '%U:%G %a' "$port") $(ls -ld "$port" | cut -c1-11)"
  groups=$(id -nG "$guest_outsider")
  if [[ $mode == "root:dialout 660 crw-rw----"* && $mode != *+ && " $groups " != *" dialout "* ]]; then
    check ok outsider-node "$port is $mode with no ACL; $guest_outsider is in: $groups"
  else
    check FAIL outsider-node "$port is $mode; $guest_outsider is in: $groups"
  fi
  # The system's messages in Spanish: the disk has the locale's sources.
  localedef -i es_ES -c -f UTF-8 es_ES.UTF-8 2>/dev/null || check FAIL outsider-locale "localedef es_ES.UTF-8 failed"
  local pid status=0 box
  VM_USER=$guest_outsider LANG=es_ES.UTF-8 LC_ALL=es_ES.UTF-8 gd_start_program pid
  step outsider
  gd_click "${GD_BTN_CONECTAR[@]}"
  if box=$(wait_dialog "$pid" 60); then
    import -window root "$out/box-outsider.png" 2>/dev/null || true
    dialog_texts "$box" >"$out/box-outsider.txt"
    report_lines "the message box's texts for $guest_outsider" "$out/box-outsider.txt"
    local want missing=()
    # shellcheck disable=SC2016  # the command as the box shows it
    for want in '[001] Error al abrir el puerto' 'Permiso denegado.' \
      'no pertenece al grupo «dialout»' 'vuelva a iniciar la sesión' 'sudo usermod -aG dialout $USER'; do
      grep -qF -- "$want" "$out/box-outsider.txt" || missing+=("$want")
    done
    if [ ${#missing[@]} -eq 0 ]; then
      check ok outsider-box "$(grep -F 'Permiso' "$out/box-outsider.txt") / $(grep -F 'usermod' "$out/box-outsider.txt")"
    else
      check FAIL outsider-box "the box lacks: ${missing[*]} (out/box-outsider.*)"
    fi
    xdotool key --clearmodifiers Escape
    wait_for 30 no_dialog "$pid" || check FAIL outsider-box "the box did not close"
  else
    check FAIL outsider-box "no message box within 60 s of \"Conectar\""
  fi
  if gd_is_connected; then
    check FAIL outsider-label "CONECTADO for a user who may not open $port"
  else
    check ok outsider-label "DESCONECTADO"
  fi
  step outsider-done
  if gd_click "${GD_BTN_SALIR[@]}" && wl_wait_end "$pid" 30; then
    wait "$pid" || status=$?
    gd_forget_child "$pid"
    check "$([ "$status" -eq 0 ] && echo ok || echo FAIL)" outsider-quit "exit status $status"
  else
    check FAIL outsider-quit "the program still runs 30 s after \"Salir\""
  fi
}

# step NAME: tells this machine which step begins. Those whose trace events
# and bytes are counted apart are given time to be noted first.
step() {
  echo "@@ $1"
  case $1 in
    connect | disconnect | connect-again | disconnect-again | refused | settings-* | quit | outsider*) sleep 3 ;;
  esac
}

# check ok|FAIL NAME DETAIL
check() {
  printf '%s %s %s\n' "$1" "$2" "$3" >>"$checks"
  echo "== $1 $2: $3"
}

# read_log: the log's whole text, selected in the window and read from the
# clipboard.
read_log() {
  # An empty log copies nothing: the clipboard must not keep older text.
  xclip -selection clipboard -loops 1 </dev/null
  gd_click "${GD_MEMO1_TEXT[@]}"
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.5
  xclip -o -selection clipboard 2>/dev/null || true
}

# count_lines: the attitude lines on stdin.
count_lines() { grep -c ' grados$' || true; }

report_lines() {
  echo "-- $1:"
  sed 's/^/   | /' "$2"
}

# log_check NAME FILE TITLE PATTERN FAILURE: the log but its attitude lines
# into out/FILE, shown under TITLE; NAME passes with the last line that
# matches PATTERN, and fails with FAILURE.
log_check() {
  local said
  read_log | grep -v ' grados$' >"$out/$2" || true
  report_lines "$3 (attitude lines left out)" "$out/$2"
  said=$(grep -E "$4" "$out/$2" | tail -n1) || true
  if [ -n "$said" ]; then
    check ok "$1" "$said"
  else
    check FAIL "$1" "$5"
  fi
}

# set_field NAME TEXT: TEXT typed into the window's field NAME in place of
# what it held.
set_field() {
  local rect
  read -r -a rect <<<"$(wl_rect "$1")"
  gd_click "${rect[@]}"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$2"
}

main_window() { xdotool search --onlyvisible --name "^${GD_TITLE}\$" 2>/dev/null | head -n1; }

# dialog_of PID: a shown window of the program's other than its main one.
dialog_of() {
  local main window
  main=$(main_window)
  for window in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    [ "$window" = "$main" ] || { echo "$window"; return 0; }
  done
}

# shellcheck disable=SC2317  # run by wait_for
no_dialog() { [ -z "$(dialog_of "$1")" ]; }

# shellcheck disable=SC2317  # run by wait_for
dialog_shown() {
  shown_dialog=$(dialog_of "$1")
  [ -n "$shown_dialog" ]
}

# wait_dialog PID SECONDS: prints the program's message box once shown.
wait_dialog() { wait_for "$2" dialog_shown "$1" && echo "$shown_dialog"; }

# dialog_texts WINDOW: the message box's texts, one a line. Its labels can
# be selected: Tab moves the focus from the button to each in turn, which
# selects its whole text, and the selection is read.
dialog_texts() {
  local X Y _
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^[XY]=')"
  # No window manager here: the keyboard goes where the pointer is.
  xdotool mousemove --sync $((X + 5)) $((Y + 5))
  for _ in 1 2 3; do
    xclip -selection primary -loops 1 </dev/null
    xdotool key --clearmodifiers Tab
    sleep 0.5
    xclip -o -selection primary 2>/dev/null && echo
  done | awk 'NF && !seen[$0]++'
}

# shot NAME: a picture of the window in the shared folder's out/.
shot() {
  import -window root -crop "${GD_WIN_WIDTH}x${GD_WIN_HEIGHT}+${GD_WIN_X}+${GD_WIN_Y}" +repage \
    "$out/$1.png" 2>/dev/null || true
}

if [ "${1:-}" = --guest ]; then
  guest_main "$2"
  exit
fi

# ---------------------------------------------------------------------------
# On this machine.

cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "tools/usb-serial-vm.sh needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
board=board_sim
new_image=0
accel=""
while [ $# -gt 0 ]; do
  case $1 in
    --nano) board=nano_sim ;;
    --new-image) new_image=1 ;;
    --accel)
      case ${2:-} in
        kvm | tcg) accel=$2 ;;
        *) echo "--accel takes kvm or tcg (see --help)" >&2; exit 2 ;;
      esac
      shift
      ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

# shellcheck source=tools/debian-root.sh
source tools/debian-root.sh
# shellcheck source=tools/wait-for.sh
source tools/wait-for.sh
vm_cache=$debian_root_cache/vm
build=$PWD/build-vm
started=$EPOCHREALTIME
phase_start=$started
phases=()
# phase NAME: closes the phase that ran since the last call, named NAME.
phase() {
  local now=$EPOCHREALTIME
  phases+=("$(awk -v a="$phase_start" -v b="$now" -v n="$1" 'BEGIN { printf "%-28s %6.1f s", n, b - a }')")
  phase_start=$now
}

run_dir=""
qemu_pid=""
board_pid=""
monitor_reader=""
root=""
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  exec 7>&- 2>/dev/null || true
  stop_children "$qemu_pid" "$board_pid" "$monitor_reader"
  root_unmount
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
die() {
  echo "error: $*" >&2
  exit 1
}

# host_tools: QEMU and the file system tools, when this machine lacks them.
host_tools() {
  local missing=()
  command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
  command -v mke2fs >/dev/null || missing+=(e2fsprogs)
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== Installing ${missing[*]} on this machine"
  { apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends "${missing[@]}"; } >&2 || die "installing ${missing[*]} failed"
}

# image_key: what the guest's disk is made from (of install-deps.sh, the
# run set alone); a different key makes it again.
image_key() {
  { printf '%s\n' "${guest_packages[@]}"; guest_init; declare -f make_image
    sed -n '/^run_packages=(/,/^)/p' tools/install-deps.sh; } |
    sha256sum | cut -c1-16
}

# make_image: the guest's disk, kernel and initial RAM disk in $vm_cache.
make_image() {
  root=$vm_cache/root
  root_make bookworm
  cp tools/install-deps.sh "$root/tmp/install-deps.sh"
  echo "== Installing the program's run set and the guest's packages in the root"
  { in_root bash /tmp/install-deps.sh --run &&
    in_root apt-get install -y -qq --no-install-recommends "${guest_packages[@]}"; } \
    >>"$root.log" 2>&1 || { tail -n 30 "$root.log" >&2; die "installing in the root failed (log: $root.log)"; }
  root_keep_debs
  in_root apt-get clean
  guest_init >"$root/sbin/giroscopio-vm-init"
  chmod 755 "$root/sbin/giroscopio-vm-init"
  rm -f "$root/usr/sbin/policy-rc.d" "$root/tmp/install-deps.sh"
  root_unmount
  local kernels=("$root"/boot/vmlinuz-*) initrds=("$root"/boot/initrd.img-*)
  cp "${kernels[-1]}" "$vm_cache/vmlinuz"
  cp "${initrds[-1]}" "$vm_cache/initrd.img"
  local mib
  mib=$(du -smx "$root" | cut -f1)
  rm -f "$vm_cache/disk.img"
  echo "== mke2fs: a ${mib} MiB root into $vm_cache/disk.img"
  mke2fs -q -t ext4 -L giroscopio -d "$root" "$vm_cache/disk.img" "$((mib * 5 / 4 + 256))M"
  root_remove
  root=""
}

# kvm_works: true when KVM runs the guest's kernel here, booted alone to the
# panic that it has no root (a few seconds on KVM).
kvm_works() {
  [ -w /dev/kvm ] || return 1
  local log=$run_dir/kvm-check.log pid status=0
  : >"$log"
  qemu-system-x86_64 -nodefaults -no-user-config -no-reboot -display none -accel kvm -m 256 \
    -kernel "$vm_cache/vmlinuz" -append "console=ttyS0 loglevel=1 panic=-1" \
    -serial "file:$log" >"$run_dir/kvm-check.out" 2>&1 &
  pid=$!
  wait_while_alive "$pid" 20 grep -q "Kernel panic" "$log" || status=1
  stop_children "$pid"
  return "$status"
}

# monitor COMMAND: one line to QEMU's human monitor.
monitor() {
  echo "   monitor: $*"
  printf '%s\n' "$*" >&7
}

# counts: "TRACE_LINES BYTES_TO_BOARD" now.
counts() {
  printf '%s %s\n' "$(wc -l <"$run_dir/trace.log" 2>/dev/null || echo 0)" \
    "$(stat -c %s "$run_dir/to-board.bin" 2>/dev/null || echo 0)"
}

host_tools
mkdir -p "$vm_cache"

key=$(image_key)
if [ "$new_image" -eq 1 ] || [ "$(cat "$vm_cache/disk.key" 2>/dev/null)" != "$key" ] ||
  [ ! -s "$vm_cache/disk.img" ]; then
  rm -f "$vm_cache/disk.key"
  make_image
  echo "$key" >"$vm_cache/disk.key"
  phase "guest disk made"
else
  echo "== The guest's disk is current ($vm_cache/disk.img)"
fi

echo "== Building the program in $build"
tools/install-deps.sh --run
targets=(giroscopio window_layout board_sim giroscopio-puerto-crudo)
[ "$board" = nano_sim ] && { tools/install-deps.sh --nano; targets+=(nano_sim firmware); }
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/giroscopio-vm.XXXXXX")
{ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGIROSCOPIO_TESTS=OFF -DGIROSCOPIO_BENCH=OFF &&
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"; } >"$run_dir/build.log" 2>&1 ||
  { tail -n 40 "$run_dir/build.log" >&2; die "the build failed"; }
phase "program built"

# The shared folder: this script, the window helpers, the package's udev
# rule and its helper, the two programs, and out/ for what the guest
# reports.
share=$run_dir/share
mkdir -p "$share/tools" "$share/data" "$share/build/app" "$share/build/tools" "$share/build/serial" \
  "$share/out"
cp "$0" "$share/usb-serial-vm.sh"
cp tools/gui-drive.sh tools/window-layout.sh tools/xvfb-display.sh tools/wait-for.sh "$share/tools/"
cp data/70-giroscopio.rules "$share/data/"
cp "$build/app/giroscopio" "$share/build/app/"
cp "$build/tools/window_layout" "$share/build/tools/"
cp "$build/serial/giroscopio-puerto-crudo" "$share/build/serial/"

# The board, on a pseudo terminal that QEMU's adapter reads and writes.
link=$run_dir/board
if [ "$board" = nano_sim ]; then
  "$build/simulator/nano_sim" --sine 30:8 --link "$link" "$build/firmware/giroscopio.elf" \
    >"$run_dir/board.out" 2>"$run_dir/board.err" &
else
  "$build/simulator/board_sim" --link "$link" --rate 20 >"$run_dir/board.out" 2>"$run_dir/board.err" &
fi
board_pid=$!
wait_while_alive "$board_pid" 5 test -L "$link" ||
  { cat "$run_dir/board.err" >&2; die "$board did not make $link"; }

if [ "$accel" != tcg ]; then
  if kvm_works; then
    accel=kvm
  elif [ "$accel" = kvm ]; then
    die "KVM does not run the guest's kernel here (see $run_dir/kvm-check.out); try --accel tcg"
  else
    echo "== KVM does not run the guest's kernel here; the guest runs emulated"
    accel=tcg
  fi
  phase "KVM checked"
fi
mkfifo "$run_dir/monitor.in" "$run_dir/monitor.out"
: >"$run_dir/console.log"
echo "== Booting the guest ($accel); files in $run_dir"
qemu-system-x86_64 \
  -nodefaults -no-user-config -no-reboot -display none \
  -accel "$accel" -m 1024 -smp 2 \
  -kernel "$vm_cache/vmlinuz" -initrd "$vm_cache/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 loglevel=4 panic=-1 init=/sbin/giroscopio-vm-init" \
  -drive "file=$vm_cache/disk.img,if=virtio,format=raw,snapshot=on" \
  -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" \
  -serial "file:$run_dir/console.log" \
  -chardev "pipe,id=monitor,path=$run_dir/monitor" -mon chardev=monitor,mode=readline \
  -device qemu-xhci,id=xhci \
  -chardev "serial,id=board,path=$(readlink -f "$link"),logfile=$run_dir/to-board.bin" \
  -device usb-serial,id=ftdi,bus=xhci.0,chardev=board \
  -trace 'usb_serial_*' -D "$run_dir/trace.log" \
  >"$run_dir/qemu.out" 2>&1 &
qemu_pid=$!
qemu_started=$EPOCHREALTIME
cat "$run_dir/monitor.out" >"$run_dir/monitor.log" &
monitor_reader=$!
# Read and write: opening does not wait for QEMU.
exec 7<>"$run_dir/monitor.in"
phase "QEMU started"

# Follows the guest's steps on its console: takes the counts at each one and
# pulls the adapter out and in when asked.
declare -A at=()
seen=0
# Seconds the guest may take from its start to its power-off.
timeout_s=${GIROSCOPIO_VM_TIMEOUT:-1800}
while kill -0 "$qemu_pid" 2>/dev/null; do
  mapfile -t steps < <(sed -n 's/^@@ \([^[:space:]]*\).*/\1/p' "$run_dir/console.log" | tr -d '\r')
  while [ "$seen" -lt "${#steps[@]}" ]; do
    s=${steps[$seen]}
    seen=$((seen + 1))
    at[$s]=$(counts)
    echo "-- guest: $s ($(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s)"
    case $s in
      booted) phase "guest booted" ;;
      port-ready) phase "udev, ttyUSB0" ;;
      unplug) monitor device_del ftdi ;;
      replug) monitor device_add usb-serial,id=ftdi,bus=xhci.0,chardev=board ;;
      done) phase "program driven" ;;
    esac
  done
  if awk -v a="$qemu_started" -v b="$EPOCHREALTIME" -v t="$timeout_s" 'BEGIN { exit !(b - a > t) }'; then
    echo "The guest is still running after $timeout_s s; stopping it" >&2
    monitor quit
    sleep 5
    break
  fi
  sleep 0.2
done
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""
phase "guest powered off"

# ---------------------------------------------------------------------------
# What the adapter saw.

failed=0
results=()
result() {
  results+=("$(printf '%-4s %-16s %s' "$1" "$2" "$3")")
  [ "$1" = ok ] || [ "$1" = note ] || failed=1
}
if [ -s "$share/out/guest-checks.txt" ]; then
  while read -r verdict name detail; do
    result "$verdict" "$name" "$detail"
  done <"$share/out/guest-checks.txt"
else
  result FAIL guest "the guest reported nothing (console: $run_dir/console.log)"
fi
grep -q '^@@ done' "$run_dir/console.log" || result FAIL guest "the guest did not finish its steps"

# trace_between FROM TO: the trace lines logged between two steps.
trace_between() {
  local from=${at[$1]:-} to=${at[$2]:-}
  [ -n "$from" ] && [ -n "$to" ] || return 0
  sed -n "$((${from% *} + 1)),${to% *}p" "$run_dir/trace.log"
}
bytes_between() {
  local from=${at[$1]:-} to=${at[$2]:-}
  if [ -z "$from" ] || [ -z "$to" ]; then
    echo "?"
    return 0
  fi
  echo $((${to#* } - ${from#* }))
}

# baud_near RATE: true when the trace lines on stdin set a speed within 3 %
# of RATE (the FT232 makes 115200 as 3 MHz / 26 = 115384).
baud_near() {
  sed -n 's/.*baud rate \([0-9]*\).*/\1/p' |
    awk -v want="$1" '$1 >= want * 0.97 && $1 <= want * 1.03 { found = 1 } END { exit !found }'
}

# The FTDI requests, as QEMU's usb-serial traces them: SET_MODEM_CTRL is
# request 0x4001; its value's high byte says which lines change, the low
# byte what they become (DTR 0x01, RTS 0x02).
modem_lines() {
  sed -n 's/.*usb_serial_handle_control .*got control 0x4001, value 0x\([0-9a-f]*\).*/\1/p'
}
# dtr_changes up|down: how many of the modem line requests on stdin raise
# (or drop) DTR.
dtr_changes() {
  local value n=0
  while read -r value; do
    value=$((16#$value))
    if ((value & 0x100)); then
      if [ "$1" = up ] && ((value & 1)); then
        n=$((n + 1))
      elif [ "$1" = down ] && ! ((value & 1)); then
        n=$((n + 1))
      fi
    fi
  done < <(modem_lines)
  echo "$n"
}

echo
echo "-- usb_serial_* trace events at \"Conectar\":"
trace_between connect connected | sed 's/^/   | /'
conectar=$(trace_between connect connected)
# The driver first sets the new tty's defaults (9600, XON/XOFF), then the
# program its own: what counts is the last of each.
last_event() { grep "usb_serial_$1 " | tail -n1 | sed 's/.*dev [0-9]*:[0-9]* //'; }
if last_event set_baud <<<"$conectar" | baud_near 115200; then
  result ok baud "115200 at the adapter ($(last_event set_baud <<<"$conectar"))"
else
  result FAIL baud "not 115200 at the adapter after \"Conectar\": $(last_event set_baud <<<"$conectar")"
fi
data=$(last_event set_data <<<"$conectar")
if [ "$data" = "parity N, data bits 8, stop bits 1" ]; then
  result ok line "8N1 at the adapter"
else
  result FAIL line "not 8N1 at the adapter after \"Conectar\": $data"
fi
flow=$(last_event set_flow_control <<<"$conectar")
if [ "$flow" = "flow control 0" ]; then
  result ok flow "no flow control at the adapter"
else
  result FAIL flow "not \"flow control 0\" at the adapter after \"Conectar\": $flow"
fi
if [ "$(dtr_changes up <<<"$conectar")" -gt 0 ]; then
  result ok dtr-up "DTR raised at \"Conectar\""
else
  result FAIL dtr-up "DTR not raised at \"Conectar\""
fi
if [ "$(trace_between disconnect disconnected | dtr_changes down)" -gt 0 ]; then
  result ok dtr-down "DTR dropped at \"Desconectar\""
else
  result FAIL dtr-down "DTR not dropped at \"Desconectar\""
fi
shared=$(trace_between shared-connect shared-disconnected)
# The adapter keeps the other program's settings, so "Conectar" shows there
# as the modem lines it raises.
if [ "$(dtr_changes up <<<"$shared")" -eq 0 ]; then
  result FAIL dtr-shared "no \"Conectar\" seen at the adapter with another program on the port"
elif [ "$(dtr_changes down <<<"$shared")" -eq 0 ]; then
  result ok dtr-shared "DTR left up under another program at \"Desconectar\""
else
  result FAIL dtr-shared "DTR dropped under another program at \"Desconectar\""
fi
if [ "$(trace_between shared-disconnected shared-released | dtr_changes down)" -gt 0 ]; then
  result ok dtr-last-close "DTR dropped when the other program, the last, closed the port"
else
  result FAIL dtr-last-close "DTR still up after the last close of the port"
fi
again=$(trace_between replug disconnect-again)
if last_event set_baud <<<"$again" | baud_near 115200 && [ "$(dtr_changes up <<<"$again")" -gt 0 ]; then
  result ok replug-open "115200 and DTR at the adapter again after the re-plug"
else
  result FAIL replug-open "no 115200 and DTR at the adapter after the re-plug"
fi
# The settings the adapter took at each "Conectar" of the guest's table; 1.5
# stop bits are asked as two, which the adapter has.
for row in "9600 parity E, data bits 7, stop bits 2" "19200 parity O, data bits 8, stop bits 1" \
  "115200 parity N, data bits 8, stop bits 2"; do
  speed=${row%% *} want=${row#* }
  events=$(trace_between "settings-$speed" "settings-$speed-on")
  got="$(last_event set_baud <<<"$events"), $(last_event set_data <<<"$events")"
  if last_event set_baud <<<"$events" | baud_near "$speed" &&
    [ "$(last_event set_data <<<"$events")" = "$want" ]; then
    result ok "adapter-$speed" "$got"
  else
    result FAIL "adapter-$speed" "wanted $speed, $want; the adapter got: $got"
  fi
done
events=$(trace_between refused refused-done)
if [ -n "$events" ] && ! grep -q 'data bits 6' <<<"$events"; then
  result ok adapter-refused "6 data bits never reached the adapter (it kept: $(last_event set_data <<<"$events"))"
else
  result FAIL adapter-refused "6 data bits at the adapter, or no trace of that \"Conectar\""
fi
# sent_check NAME FROM TO WHEN: no byte reached the board between two steps.
sent_check() {
  local sent
  sent=$(bytes_between "$2" "$3")
  if [ "$sent" = 0 ]; then
    result ok "$1" "0 bytes reached the board $4"
  else
    result FAIL "$1" "$sent bytes reached the board $4"
  fi
}
sent_check sent-connect connect connected "at the first \"Conectar\" after boot"
sent_check sent-reconnect plug-raw disconnect-again "from the re-plugged port made raw through the reconnect"
sent_check sent-settings refused quit "at the \"Conectar\" of the other settings"
sent_check sent-outsider outsider outsider-done "at the \"Conectar\" of the user outside \"dialout\""
# The package's helper opens each new port for an instant to make it raw,
# and what arrives in that instant is echoed before its settings hold.
# QEMU's adapter hands over at once, not at the line's pace, what the board
# sent while nothing read it (a real chip purges that at open, and a Nano
# just plugged in is still starting), so up to some thousands of bytes can
# get through here: counted apart, as a note.
udev_boot=$(bytes_between booted port-ready)
udev_replug=$(bytes_between replug plug-raw)
result note udev-instants "$udev_boot bytes at boot and $udev_replug at the re-plug, as udev's helper made the new port raw"
total=$(stat -c %s "$run_dir/to-board.bin" 2>/dev/null || echo 0)
# Where any went: the bytes after each step, until the next.
echo
echo "-- bytes that reached the board, by the guest's step they came in:"
for i in "${!steps[@]}"; do
  [ "$i" -gt 0 ] || continue
  echo "   | ${steps[$((i - 1))]}: $(bytes_between "${steps[$((i - 1))]}" "${steps[$i]}")"
done
if [[ $udev_boot =~ ^[0-9]+$ && $udev_replug =~ ^[0-9]+$ ]]; then
  total=$((total - udev_boot - udev_replug))
fi
if [ "$total" -eq 0 ]; then
  result ok sent-total "0 bytes reached the board in the whole run but for those instants"
else
  result FAIL sent-total "$total bytes reached the board but for those instants: $(head -c 80 "$run_dir/to-board.bin" | od -An -c | head -n2 | tr -s ' ' | tr '\n' ' ')"
fi

echo
echo "== Checks ($board feeding QEMU's FT232, guest on $accel)"
printf '%s\n' "${results[@]}"
echo
echo "== Time"
printf '%s\n' "${phases[@]}"
awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%-28s %6.1f s\n", "total", b - a }'
echo "Files (console, trace, the guest's log texts and pictures): $run_dir"
if [ "$failed" -ne 0 ]; then
  echo "FAILED"
  exit 1
fi
echo "ALL PASSED"
exit
}

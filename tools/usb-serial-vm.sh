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
# Checked: the driver is ftdi_sio; data flows (the log shows lines); the
# line settings reach the adapter at "Conectar" (115200 8N1, no flow
# control); DTR rises at "Conectar" and drops at "Desconectar"; no byte
# reaches the board, at "Conectar" or ever; unplugging while connected shows
# «DESCONECTADO» (the label's gray) and a log line about the lost board, and
# plugging the adapter in again reconnects by itself on the same path, says
# so in the log, and brings the lines back; "Salir" ends with status 0.
# Prints what it saw, a summary and the time of each phase; exits 1 when a
# check fails.
#
# The guest's disk (Debian 12 with its kernel, udev, Xvfb, xdotool and what
# tools/install-deps.sh --run installs) is made once in a clean root
# (tools/debian-root.sh) and kept in /var/cache/giroscopio/vm; it is made
# again when this script's guest part or install-deps.sh's run set
# changes. The program is built on this machine (build-vm/) and reaches the
# guest through a shared folder, with this script's guest part and the
# window helpers.
#
# Usage: tools/usb-serial-vm.sh [--nano] [--new-image]   (as root, on Debian 12)
#   --nano       feed the adapter from the simulated Nano instead of board_sim
#   --new-image  make the guest's disk again even if the kept one is current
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

# guest_main SHARE: runs the program and writes what it saw to
# SHARE/out/guest-checks.txt, one "ok NAME DETAIL" or "FAIL NAME DETAIL" a
# line; announces each step on the console as "@@ STEP" for this machine.
guest_main() {
  local share=$1
  export HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
  cd "$share"
  out=$share/out
  checks=$out/guest-checks.txt
  : >"$checks"
  # shellcheck source=tools/gui-drive.sh
  source tools/gui-drive.sh
  GD_BUILD=/tmp/build
  GD_TMP=$(mktemp -d)
  trap gd_cleanup EXIT
  # The programs run from the guest's own memory, not the shared folder.
  mkdir -p "$GD_BUILD/app" "$GD_BUILD/tools"
  cp build/app/giroscopio "$GD_BUILD/app/"
  cp build/tools/window_layout "$GD_BUILD/tools/"

  step booted
  /lib/systemd/systemd-udevd --daemon
  udevadm trigger --type=subsystems --action=add
  udevadm trigger --type=devices --action=add
  udevadm settle --timeout=120 || true
  local port=/dev/ttyUSB0
  wait_for -e "$port" 60 || true
  if [ -e "$port" ]; then
    local driver
    driver=$(basename "$(readlink -f /sys/class/tty/ttyUSB0/device/driver)")
    check "$([ "$driver" = ftdi_sio ] && echo ok || echo FAIL)" driver "$port bound by $driver"
    local links=(/dev/serial/by-id/*)
    check ok by-id "${links[*]}"
  else
    local ports=(/dev/ttyUSB* /dev/ttyACM*)
    check FAIL driver "no $port; there are: ${ports[*]}"
    step "done"
    return 1
  fi
  step port-ready

  gd_start_xvfb
  local program_pid
  gd_start_program program_pid
  step window
  shot window-start

  # "Conectar" with the default port and settings (/dev/ttyUSB0, 115200 8N1),
  # then "Desconectar".
  step connect
  gd_click "${GD_BTN_CONECTAR[@]}"
  if wait_status connected 60; then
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
  if wait_status disconnected 30; then
    check ok disconnect "DESCONECTADO"
  else
    check FAIL disconnect "still CONECTADO 30 s after \"Desconectar\""
  fi
  step disconnected

  # Connected again, and the adapter pulled out.
  step connect-again
  gd_click "${GD_BTN_CONECTAR[@]}"
  wait_status connected 60 || check FAIL connect-again "the label did not turn green within 60 s"
  sleep 2
  # From here on the log holds only what came after.
  gd_click "${GD_BTN_LIMPIAR[@]}"
  step unplug
  wait_for ! "$port" 60 || check FAIL unplug "$port still there 60 s after device_del"
  step unplugged
  local lost=0
  if wait_status disconnected 30; then
    lost=1
    check ok lost-label "the label turned gray (DESCONECTADO)"
  else
    check FAIL lost-label "the label is still green (CONECTADO) 30 s after the unplug"
  fi
  sleep 2
  shot window-unplugged
  read_log | grep -v ' grados$' >"$out/log-unplugged.txt" || true
  report_lines "log lines after the unplug (attitude lines left out)" "$out/log-unplugged.txt"
  local said
  said=$(grep -Ei 'perdi|desconect|se ha ido|ha desaparecido|no responde' "$out/log-unplugged.txt" | tail -n1) || true
  if [ -n "$said" ]; then
    check ok lost-log "$said"
  else
    check FAIL lost-log "no log line says the connection to the board was lost"
  fi
  if [ -n "$(find /proc/"$program_pid"/fd -lname '*ttyUSB*(deleted)*' 2>/dev/null)" ]; then
    check FAIL released "the program keeps the removed $port open"
  else
    check ok released "the program holds no removed device"
  fi

  # Plugged in again.
  step replug
  wait_for -e "$port" 60 || true
  if [ -e "$port" ]; then
    check ok replug-path "the adapter is back as $port"
  else
    local ports=(/dev/ttyUSB*)
    check FAIL replug-path "not back as $port; there are: ${ports[*]}"
  fi
  step replugged
  if [ "$lost" -eq 0 ]; then
    check FAIL reconnect-label "the label never left CONECTADO"
  elif wait_status connected 60; then
    check ok reconnect-label "CONECTADO again without a click"
  else
    check FAIL reconnect-label "still not CONECTADO 60 s after the re-plug"
  fi
  sleep 2
  shot window-replugged
  read_log | grep -v ' grados$' >"$out/log-replugged.txt" || true
  report_lines "log lines since the unplug (attitude lines left out)" "$out/log-replugged.txt"
  said=$(grep -Ei 'reconect|restablec|de nuevo|otra vez|vuelto|recuperad' "$out/log-replugged.txt" | tail -n1) || true
  if [ -n "$said" ]; then
    check ok reconnect-log "$said"
  else
    check FAIL reconnect-log "no log line says the program reconnected"
  fi
  gd_click "${GD_BTN_LIMPIAR[@]}"
  sleep 3
  local lines3
  lines3=$(read_log | count_lines)
  if [ "$lines3" -gt 0 ]; then
    check ok data-again "$lines3 attitude lines in 3 s after the re-plug"
  else
    check FAIL data-again "no attitude line in 3 s after the re-plug"
  fi

  # "Desconectar", then "Salir".
  step disconnect-again
  gd_click "${GD_BTN_DESCONECTAR[@]}"
  wait_status disconnected 30 || check FAIL disconnect-again "still CONECTADO 30 s after \"Desconectar\""
  step disconnected-again
  local status=0
  if gd_click "${GD_BTN_SALIR[@]}" && wl_wait_end "$program_pid" 30; then
    wait "$program_pid" || status=$?
    gd_forget_child "$program_pid"
    check "$([ "$status" -eq 0 ] && echo ok || echo FAIL)" quit "exit status $status"
  else
    check FAIL quit "the program still runs 30 s after \"Salir\""
  fi
  cp "$GD_TMP/program.log" "$out/program-stderr.txt" 2>/dev/null || true
  step "done"
}

# step NAME: tells this machine which step begins. Those whose trace events
# and bytes are counted apart are given time to be noted first.
step() {
  echo "@@ $1"
  case $1 in
    connect | disconnect | connect-again | disconnect-again) sleep 3 ;;
  esac
}

# check ok|FAIL NAME DETAIL
check() {
  printf '%s %s %s\n' "$1" "$2" "$3" >>"$checks"
  echo "== $1 $2: $3"
}

# wait_status connected|disconnected SECONDS: until the label shows it, by
# the clock: each look at the screen is slow in an emulated machine.
wait_status() {
  local end=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$end" ]; do
    if gd_is_connected; then
      [ "$1" = connected ] && return 0
    else
      [ "$1" = disconnected ] && return 0
    fi
    sleep 0.2
  done
  return 1
}

# wait_for -e|! PATH SECONDS: until PATH exists (-e) or is gone (!).
wait_for() {
  local test=$1 path=$2 tenths=$(($3 * 10)) _
  for _ in $(seq "$tenths"); do
    if [ "$test" = -e ]; then
      [ -e "$path" ] && return 0
    else
      [ -e "$path" ] || return 0
    fi
    sleep 0.1
  done
  return 1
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
for arg in "$@"; do
  case $arg in
    --nano) board=nano_sim ;;
    --new-image) new_image=1 ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "unknown option: $arg (see --help)" >&2; exit 2 ;;
  esac
done

# shellcheck source=tools/debian-root.sh
source tools/debian-root.sh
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
  local pid
  exec 7>&- 2>/dev/null || true
  for pid in $qemu_pid $board_pid $monitor_reader; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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
targets=(giroscopio window_layout board_sim)
[ "$board" = nano_sim ] && { tools/install-deps.sh --nano; targets+=(nano_sim firmware); }
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/giroscopio-vm.XXXXXX")
{ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGIROSCOPIO_TESTS=OFF -DGIROSCOPIO_BENCH=OFF &&
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"; } >"$run_dir/build.log" 2>&1 ||
  { tail -n 40 "$run_dir/build.log" >&2; die "the build failed"; }
phase "program built"

# The shared folder: this script, the window helpers, the two programs, and
# out/ for what the guest reports.
share=$run_dir/share
mkdir -p "$share/tools" "$share/build/app" "$share/build/tools" "$share/out"
cp "$0" "$share/usb-serial-vm.sh"
cp tools/gui-drive.sh tools/window-layout.sh tools/xvfb-display.sh "$share/tools/"
cp "$build/app/giroscopio" "$share/build/app/"
cp "$build/tools/window_layout" "$share/build/tools/"

# The board, on a pseudo terminal that QEMU's adapter reads and writes.
link=$run_dir/board
if [ "$board" = nano_sim ]; then
  "$build/simulator/nano_sim" --sine 30:8 --link "$link" "$build/firmware/giroscopio.elf" \
    >"$run_dir/board.out" 2>"$run_dir/board.err" &
else
  "$build/simulator/board_sim" --link "$link" --rate 20 >"$run_dir/board.out" 2>"$run_dir/board.err" &
fi
board_pid=$!
for _ in $(seq 100); do
  [ -L "$link" ] && break
  sleep 0.05
done
[ -L "$link" ] || { cat "$run_dir/board.err" >&2; die "$board did not make $link"; }

accel=tcg
[ -w /dev/kvm ] && accel=kvm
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
timeout_s=${GIROSCOPIO_VM_TIMEOUT:-900}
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
  [ "$1" = ok ] || failed=1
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
again=$(trace_between replug disconnect-again)
if last_event set_baud <<<"$again" | baud_near 115200 && [ "$(dtr_changes up <<<"$again")" -gt 0 ]; then
  result ok replug-open "115200 and DTR at the adapter again after the re-plug"
else
  result FAIL replug-open "no 115200 and DTR at the adapter after the re-plug"
fi
sent=$(bytes_between connect connected)
if [ "$sent" = 0 ]; then
  result ok sent-connect "0 bytes reached the board at \"Conectar\""
else
  result FAIL sent-connect "$sent bytes reached the board at \"Conectar\""
fi
total=$(stat -c %s "$run_dir/to-board.bin" 2>/dev/null || echo 0)
if [ "$total" -eq 0 ]; then
  result ok sent-total "0 bytes reached the board in the whole run"
else
  result FAIL sent-total "$total bytes reached the board: $(head -c 80 "$run_dir/to-board.bin" | od -An -c | head -n2 | tr -s ' ' | tr '\n' ' ')"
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

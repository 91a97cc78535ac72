# shellcheck shell=bash
# A clean Debian root made by debootstrap, for the scripts that prove
# something on a fresh machine (tools/package.sh --chroot, .ci/run). Sourced,
# not run; needs root. The caller sets `root` (the root's directory) and
# removes the root's mounts on every exit: `trap root_unmount EXIT`. Call
# the functions as plain commands under `set -e` (not inside a condition),
# so that a failing step stops the caller.
#
# The pristine root (debootstrap's result, before anything else is put in
# it) is kept in /var/cache/giroscopio per suite, so a later run unpacks it
# instead of downloading it again; so are the .deb files apt fetches in a
# root. Everything else is made fresh every time.

debian_root_cache=/var/cache/giroscopio
# Variables (NAME=VALUE) as_user adds to a user's environment.
user_env=()

# debian_repos SUITE: the repositories this machine's apt reads for Debian 12
# (main, updates and security), as "URI SUITE" lines, with Debian 12's name
# changed to SUITE's. Fails when apt has no Debian 12 source.
debian_repos() {
  local repos
  # shellcheck disable=SC2016  # apt's own $(...) fields
  repos=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
    awk '$2 ~ /^bookworm(-updates|-security)?$/' | sort -u)
  [ -n "$repos" ] || return 1
  echo "${repos// bookworm/ $1}"
}

# root_host_tools: installs on this machine what making a root needs
# (debootstrap), when it is missing: a fresh machine does not have it.
root_host_tools() {
  command -v debootstrap >/dev/null && return 0
  echo "== Installing debootstrap on this machine"
  { apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq debootstrap; } \
    >&2 || { echo "installing debootstrap failed" >&2; return 1; }
}

# root_make SUITE [MIRROR]: makes $root a clean, up-to-date Debian SUITE with
# this machine's sources (or MIRROR's), name lookup, no services started by
# package scripts, the .deb files kept from earlier roots, and /proc, /sys
# and a /dev of its own (with pseudo terminals and /dev/shm) mounted. Any
# earlier $root is removed first. Prints what it does; a failing step's log
# (next to $root) is shown.
root_make() {
  local suite=$1 mirror=${2:-} repos base log
  if [ -n "$mirror" ]; then
    repos="$mirror $suite"
  else
    repos=$(debian_repos "$suite") || {
      echo "apt has no bookworm source here; give a mirror" >&2
      return 1
    }
    mirror=$(awk -v s="$suite" '$2 == s {print $1; exit}' <<<"$repos")
  fi
  case $root in
    /*[[:space:]]* | "" | /) echo "unusable root directory: '$root'" >&2; return 1 ;;
  esac
  root_remove || return 1
  root_host_tools || return 1
  mkdir -p "$debian_root_cache/debs"
  base=$debian_root_cache/$suite-$(dpkg --print-architecture)-minbase.tar
  log=$(dirname "$root")/$(basename "$root").log
  : >"$log"
  # One run at a time makes the pristine root; the others wait for it.
  (
    flock 9
    if [ ! -s "$base" ] || [ "$(cat "$base.mirror" 2>/dev/null)" != "$mirror" ]; then
      echo "== debootstrap --variant=minbase $suite from $mirror (kept in $base)"
      local fresh=$debian_root_cache/$suite-fresh
      rm -rf --one-file-system "$fresh"
      debootstrap --variant=minbase "$suite" "$fresh" "$mirror" >>"$log" 2>&1 || exit 1
      tar -C "$fresh" -cf "$base.new" . && mv "$base.new" "$base" &&
        echo "$mirror" >"$base.mirror" || exit 1
      rm -rf --one-file-system "$fresh"
    fi
  ) 9>"$debian_root_cache/$suite.lock" || {
    tail -n 20 "$log" >&2
    echo "debootstrap failed (log: $log)" >&2
    return 1
  }
  echo "== A clean Debian $suite root in $root (from $base)"
  mkdir -p "$root"
  tar -C "$root" -xf "$base"

  awk '{print "deb " $1 " " $2 " main"}' <<<"$repos" >"$root/etc/apt/sources.list"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  root_mount
  cp -l "$debian_root_cache/debs/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null ||
    cp "$debian_root_cache/debs/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
  # Up to date, as a user's Debian is.
  { in_root apt-get update -qq && in_root apt-get upgrade -y -qq; } >>"$log" 2>&1 || {
    tail -n 30 "$log" >&2
    echo "apt-get upgrade failed in the root (log: $log)" >&2
    return 1
  }
  echo "Debian $(in_root cat /etc/debian_version)"
}

# root_mount: what programs and tests need from the kernel inside $root.
# The root gets a /dev of its own (a few device nodes, its own pseudo
# terminals and /dev/shm) rather than this machine's.
root_mount() {
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
  local node
  for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    # shellcheck disable=SC2086  # name, major, minor
    set -- $node
    mknod -m 666 "$root/dev/$1" c "$2" "$3"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  chmod 1777 "$root/tmp"
}

# root_keep_debs: keeps the .deb files apt has fetched in $root for later
# roots.
root_keep_debs() {
  (
    flock 9
    cp -n "$root/var/cache/apt/archives/"*.deb "$debian_root_cache/debs/" 2>/dev/null || true
  ) 9>"$debian_root_cache/debs.lock"
}

# root_unmount: undoes every mount under $root, innermost first (lazily if
# one is busy). Safe to call more than once, and when nothing is mounted.
root_unmount() {
  [ -n "${root:-}" ] || return 0
  local m
  awk -v r="$root" '$2 == r || index($2, r "/") == 1 {print $2}' /proc/self/mounts | tac |
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m"; done
}

# root_remove: unmounts and deletes $root; never deletes through a mount,
# whoever left it.
root_remove() {
  root_unmount
  [ -e "$root" ] || return 0
  if awk -v r="$root" '$2 == r || index($2, r "/") == 1 {f = 1} END {exit !f}' /proc/self/mounts; then
    echo "something is still mounted under $root; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

# in_root COMMAND...: runs COMMAND as root inside $root, in a clean
# environment. root_command sets the array `root_command` to the same words
# before COMMAND, for starting one in the background with the right pid:
# `root_command; "${root_command[@]}" Xvfb ... &`.
in_root() {
  root_command
  "${root_command[@]}" "$@"
}
root_command() {
  root_command=(chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
}

# root_add_user NAME: a plain user with a home; when sudo is installed,
# allowed to use it without a password (nobody is there to type one).
root_add_user() {
  in_root useradd --create-home --shell /bin/bash "$1"
  if [ -d "$root/etc/sudoers.d" ]; then
    echo "$1 ALL=(ALL:ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$1"
    chmod 440 "$root/etc/sudoers.d/$1"
  fi
}

# root_user_with_tree NAME: what a user has before following the README
# (sudo, and git to fetch the code with), the user NAME allowed to use sudo,
# and a clone of this tree in ~NAME/giroscopio owned by NAME. Run from the
# tree's top folder. Fails on any step; apt's output goes to $root.log.
root_user_with_tree() {
  local user=$1
  in_root apt-get install -y -qq sudo git >>"$root.log" 2>&1 || {
    tail -n 30 "$root.log" >&2
    echo "installing sudo and git in the root failed" >&2
    return 1
  }
  root_add_user "$user"
  git clone --quiet --no-local "$PWD" "$root/home/$user/giroscopio"
  in_root chown -R "$user:$user" "/home/$user/giroscopio"
}

# as_user NAME COMMAND...: runs COMMAND inside $root as NAME (with NAME's
# groups), in a clean environment with NAME's home and a login's variables,
# plus those given as NAME=VALUE in the array `user_env`. user_command NAME
# sets the array `user_command` to the words before COMMAND.
as_user() {
  user_command "$1"
  shift
  "${user_command[@]}" "$@"
}
user_command() {
  user_command=(chroot --userspec="$1:$1" "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin
    HOME="/home/$1" USER="$1" LOGNAME="$1" SHELL=/bin/bash LANG=C.UTF-8
    ${user_env[@]+"${user_env[@]}"})
}

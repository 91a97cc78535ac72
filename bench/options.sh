# shellcheck shell=bash
# Shared by the bench scripts: reads their "--name VALUE" options. Sourced,
# not run. The caller sets its defaults and lists its options as pairs of
# option and variable name, then calls bench_options:
#   seconds=20
#   build="build-release"
#   bench_options "$@" -- --seconds seconds --build-dir build
# -h or --help prints the script's opening comment; an unknown option, or
# one without its value, ends the script with status 2.

bench_options() {
  local args=() table=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    args+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  table=("$@")

  set -- "${args[@]+"${args[@]}"}"
  while [ $# -gt 0 ]; do
    if [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
      awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
      exit 0
    fi
    local i found=""
    for ((i = 0; i < ${#table[@]}; i += 2)); do
      if [ "$1" = "${table[i]}" ]; then
        if [ $# -lt 2 ]; then
          echo "option $1 needs a value (see --help)" >&2
          exit 2
        fi
        printf -v "${table[i + 1]}" '%s' "$2"
        found=1
        break
      fi
    done
    if [ -z "$found" ]; then
      echo "unknown option $1 (see --help)" >&2
      exit 2
    fi
    shift 2
  done
}

# bench_require FILE...: each file is there, or the script ends saying
# which is missing and that $build is to be built first.
bench_require() {
  local f
  for f in "$@"; do
    [ -e "$f" ] || { echo "missing $f: build ${build:-the tree} first" >&2; exit 1; }
  done
}

# bench_scratch: a scratch directory in $tmp, removed when the script ends,
# after the processes whose pids the script adds to the array pids are
# stopped.
bench_scratch() {
  tmp=$(mktemp -d)
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  local p
  for p in "${pids[@]+"${pids[@]}"}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}

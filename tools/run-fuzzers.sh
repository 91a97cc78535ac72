#!/usr/bin/env bash
# Runs every fuzz target in <build dir> for <seconds> each, from its seed
# corpus in tests/fuzz/corpus/<target>/. Exits non-zero when any target finds
# a crash; the crashing input is kept in <build dir>/fuzz-artifacts/.
# The targets run side by side, as many at a time as there are cores, so
# that each still has a core of its own for its whole time; their reports
# follow in the targets' order.
set -euo pipefail
build=$1
seconds=${2:-30}
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
shopt -s nullglob
names=()
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  names+=("$name")
  mkdir "$work/$name.corpus"
  seeds=tests/fuzz/corpus/$name
  corpora=("$work/$name.corpus")
  [ -d "$seeds" ] && corpora+=("$seeds")
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  (
    status=0
    "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$artifacts/" \
      "${corpora[@]}" >"$work/$name.log" 2>&1 || status=$?
    echo "$status" >"$work/$name.status"
  ) &
done
wait
status=0
for name in "${names[@]}"; do
  echo "== $name for ${seconds}s"
  if [ "$(cat "$work/$name.status")" = 0 ]; then
    tail -n 3 "$work/$name.log"
  else
    # The whole report, not only its last lines: the stack is what matters.
    tail -n 80 "$work/$name.log"
    echo "== $name FAILED; its input is in $artifacts/"
    status=1
  fi
done
exit "$status"

#!/usr/bin/env bash
# Runs every fuzz target in <build dir> for <seconds> each, from its seed
# corpus in tests/fuzz/corpus/<target>/. Exits non-zero when any target finds
# a crash; the crashing input is kept in <build dir>/fuzz-artifacts/.
set -euo pipefail
build=$1
seconds=${2:-30}
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
status=0
shopt -s nullglob
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=tests/fuzz/corpus/$name
  corpora=("$corpus")
  [ -d "$seeds" ] && corpora+=("$seeds")
  echo "== $name for ${seconds}s"
  if "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$artifacts/" \
    "${corpora[@]}" >"$corpus.log" 2>&1; then
    tail -n 3 "$corpus.log"
  else
    # The whole report, not only its last lines: the stack is what matters.
    tail -n 80 "$corpus.log"
    echo "== $name FAILED; its input is in $artifacts/"
    status=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
exit "$status"

#!/usr/bin/env bash
# The tree's own habits, checked: every C++ file (the firmware's .ino and
# .cpp included) as .clang-format lays it out, and every shell script clean
# for shellcheck. Prints what it finds and fails when it finds anything.
# Usage: tools/lint.sh (from anywhere; checks the files git knows)
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

mapfile -d '' cxx < <(git ls-files -z -- '*.cc' '*.h' '*.cpp' '*.ino')
echo "== clang-format: ${#cxx[@]} files"
clang-format --dry-run -Werror "${cxx[@]}" || status=1

# Scripts by name, and by their first line for those without ".sh".
scripts=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  if [[ $f == *.sh ]] || head -n 1 "$f" | grep -q '^#!.*\bbash\b'; then scripts+=("$f"); fi
done < <(git ls-files -z)
echo "== shellcheck: ${#scripts[@]} scripts"
shellcheck "${scripts[@]}" || status=1

exit "$status"

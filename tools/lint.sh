#!/usr/bin/env bash
# The tree's own habits, checked: every C++ file (the firmware's .ino and
# .cpp included) as .clang-format lays it out, and every shell script clean
# for shellcheck. Prints what it finds and fails when it finds anything.
# Usage: tools/lint.sh (from anywhere; checks the files git knows)
#
# The formatter's verdict changes from one version to the next, so it is
# pinned: clang-format 19, which Debian 12 and Debian 13 both ship
# (clang-format-19). shellcheck is the release's own (0.9 on Debian 12,
# 0.10 on Debian 13); the scripts pass both.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

mapfile -d '' cxx < <(git ls-files -z -- '*.cc' '*.h' '*.cpp' '*.ino')
command -v clang-format-19 >/dev/null || {
  echo "clang-format-19 is missing: tools/install-deps.sh installs it" >&2
  exit 1
}
echo "== clang-format $(clang-format-19 --version | grep -o '[0-9][0-9.]*' | head -n 1): ${#cxx[@]} files"
clang-format-19 --dry-run -Werror "${cxx[@]}" || status=1

# Scripts by name, and by their first line for those without ".sh".
scripts=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  if [[ $f == *.sh ]] || head -n 1 "$f" | grep -q '^#!.*\bbash\b'; then scripts+=("$f"); fi
done < <(git ls-files -z)
echo "== shellcheck: ${#scripts[@]} scripts"
shellcheck "${scripts[@]}" || status=1

exit "$status"

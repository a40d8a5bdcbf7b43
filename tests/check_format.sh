#!/usr/bin/env bash
# Fails naming every C++ file of the tree that does not match .clang-format.
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find app bench core fuzz host i18n net tests ui \( -name '*.cpp' -o -name '*.h' \) -print)
fi
bad=$(clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: .*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "Not formatted as .clang-format says (clang-format -i FILE):"
  printf '  %s\n' $bad
  exit 1
fi
echo "${#files[@]} files formatted"

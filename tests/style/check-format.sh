#!/usr/bin/env bash
# check-format.sh CLANG_FORMAT: fails, naming the files, when a tracked C++ file is not formatted.
set -euo pipefail
fmt=${1:-clang-format}
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "check-format: no C++ files found" >&2; exit 1; }
if out=$("$fmt" --dry-run --Werror "${files[@]}" 2>&1); then
  echo "${#files[@]} files formatted"
  exit 0
fi
echo "Not formatted (run: clang-format -i FILE):" >&2
printf '%s\n' "$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/  \1/p' | sort -u >&2
exit 1

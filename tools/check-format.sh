#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is laid out as .clang-format says, and names
# those that are not. clang-format's versions lay some lines out differently: the layout is
# clang-format 14's, and with another version the check is skipped.
#   tools/check-format.sh          check
#   tools/check-format.sh --fix    rewrite the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: no clang-format (Debian: apt-get install clang-format); the layout is not checked" >&2
  exit 0
fi
version=$("$format" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != 14 ]; then
  echo "check-format: $format is version $version, not 14; the layout is not checked" >&2
  exit 0
fi
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
else
  mapfile -t sources < <(find bench examples fuzz include src tests tools web -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' | sort)
fi
if [ "${1:-}" = --fix ]; then
  "$format" -i "${sources[@]}"
  exit 0
fi
# One clang-format for every file: it names each line laid out otherwise, under its file's name.
status=0
report=$("$format" --dry-run --Werror "${sources[@]}" 2>&1) || status=$?
mapfile -t unformatted < <(printf '%s\n' "$report" | awk -F: '/: error: code should be clang-formatted/ && !seen[$1]++ {print $1}')
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
  printf '%s\n' "$report" >&2  # a failure of clang-format itself
  exit 1
fi
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "check-format: laid out otherwise than .clang-format says (tools/check-format.sh --fix rewrites them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#sources[@]} files laid out as .clang-format says"

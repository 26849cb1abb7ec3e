#!/usr/bin/env bash
# The manual page in the tree, man/Velmora.1, is what lowdown makes of its source,
# man/Velmora.1.md, so that the page and the Markdown that the documents link to say the same.
# Where lowdown is missing the check is skipped (exit status 77), saying so.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! command -v lowdown > /dev/null; then
  echo "manual test skipped: lowdown is not installed (tools/install-deps.sh installs it), so man/Velmora.1 is not compared with man/Velmora.1.md"
  exit 77
fi
sh "$source/tools/make-manual.sh" "$work/Velmora.1"
if ! cmp -s "$work/Velmora.1" "$source/man/Velmora.1"; then
  diff -u "$source/man/Velmora.1" "$work/Velmora.1" | head -40 >&2 || true
  echo "manual test: man/Velmora.1 is not what man/Velmora.1.md makes; run tools/make-manual.sh and commit both" >&2
  exit 1
fi
# The page renders without a warning from groff or man (the package test renders it again).
if command -v man > /dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$source/man/Velmora.1" 2>&1 > /dev/null || true)
  [ -z "$warnings" ] || { echo "manual test: man/Velmora.1 renders with warnings: $warnings" >&2; exit 1; }
fi
echo "manual test passed: man/Velmora.1 is what man/Velmora.1.md makes"

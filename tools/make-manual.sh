#!/bin/sh
# The manual page, man/Velmora.1, made from its source, man/Velmora.1.md, by lowdown (Debian's
# package of that name). The page is kept in the tree as made, so that a build needs no lowdown;
# tests/scripts/manual_test.sh checks that it is what the source makes.
#
#   tools/make-manual.sh [OUTPUT]     (default: man/Velmora.1)
set -eu
source=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$source/man/Velmora.1}
version=$(awk '/^project/ {print $3; exit}' "$source/CMakeLists.txt")
# The month of the page's last change, not of the build, so that the same source makes the same page.
date="December 2026"
command -v lowdown > /dev/null || { echo "make-manual: lowdown is not installed (Debian: apt-get install lowdown)" >&2; exit 77; }
# No typographic quotes: the messages in the page are quoted as the program writes them. No link
# targets: the documents' names mean nothing in a manual page.
lowdown -s -Tman --out-no-smarty --nroff-nolinks -M title=VELMORA -M section=1 -M "date=$date" \
  -M "source=Velmora $version" -M "volume=User Commands" "$source/man/Velmora.1.md" |
  sed '1a .\\" Made by tools/make-manual.sh from man/Velmora.1.md: change that file, then run the script.' > "$output.new"
mv "$output.new" "$output"

#!/usr/bin/env bash
# The shared library exports the public interface and nothing else: its dynamic symbols (an
# ELF library) or its export table (a Windows DLL) are exactly the names of the symbols file
# that the Debian package carries, and an ELF library has its SONAME. The static library, an
# ELF archive, shows those names alone too: every other name it defines is local, so that a
# program's own names (a models::load_md2_header of its own) never meet it.
#
#   bash tests/scripts/abi_test.sh LIBRARY [SYMBOLS-FILE]    (NM, READELF, OBJDUMP: a cross build's tools)
set -euo pipefail
library=$1
symbols=${2:-$(dirname "$0")/../../packaging/libvelmora1.symbols}

# the names of the symbols file: its lines that start with a blank, " name@Base version"
expected=$(sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@.*/\1/p' "$symbols" | LC_ALL=C sort)
case $library in
  *.dll)
    objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
    exported=$("$objdump" -p "$library" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0}
                                                on && /\]/ {print $NF}' | LC_ALL=C sort) ;;
  *.a)
    exported=$("${NM:-nm}" -g --defined-only "$library" | awk 'NF == 3 {print $3}' | LC_ALL=C sort) ;;
  *)
    exported=$("${NM:-nm}" -D --defined-only "$library" | awk '{print $3}' | LC_ALL=C sort)
    soname=$("${READELF:-readelf}" -dW "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
    [ "$soname" = "libvelmora.so.1" ] || { echo "abi test: SONAME $soname" >&2; exit 1; } ;;
esac
if [ "$exported" != "$expected" ]; then
  echo "abi test: $library exports what the symbols file does not list, or lacks what it lists:" >&2
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  exit 1
fi
echo "abi test passed: $library exports the $(echo "$expected" | wc -l) functions of the interface alone"

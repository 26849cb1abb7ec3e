#!/usr/bin/env bash
# Builds the library and the program for systems whose programs nothing here can run, with
# Zig's C++ compiler, and prints what came of each: a table of target, compiler and result.
#   tools/cross_systems.sh ZIG TARGET...     e.g. x86_64-macos aarch64-macos x86_64-freebsd
# Each target goes to build-<target>/. A target for which this zig has no C library is told
# as such and is no failure; any other that does not build is, once every target was tried.
set -uo pipefail
zig=$1
shift
cd "$(dirname "$0")/.."
version=$("$zig" version)
failed=0
rows=()
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main() { return 0; }\n' > "$probe/probe.cpp"
for target in "$@"; do
  folder=build-$target
  mkdir -p "$folder"
  log=$folder/cross.log
  if ! "$zig" c++ -target "$target" "$probe/probe.cpp" -o "$probe/probe" 2> "$probe/error"; then
    rows+=("$target|zig $version|not built: $(head -1 "$probe/error")")
    continue
  fi
  if cmake -S . -B "$folder" -DCMAKE_TOOLCHAIN_FILE=cmake/zig-cross.cmake -DVELMORA_ZIG="$zig" \
       -DVELMORA_ZIG_TARGET="$target" -DVELMORA_WERROR=ON -DVELMORA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release > "$log" 2>&1 &&
     cmake --build "$folder" -j "${JOBS:-2}" --target models velmora_shared Velmora >> "$log" 2>&1; then
    shared=$(cd "$folder" && ls libvelmora.so.*.*.* libvelmora.*.*.*.dylib 2>/dev/null | head -1)
    rows+=("$target|zig $version|built: Velmora ($(file -b "$folder/Velmora" | cut -d, -f1)), libvelmora.a, $shared")
  else
    rows+=("$target|zig $version|FAILED: see $log")
    failed=1
    tail -20 "$log" >&2
  fi
done
printf '\n| target | compiler | result |\n|---|---|---|\n'
for row in "${rows[@]}"; do
  IFS='|' read -r target compiler result <<< "$row"
  printf '| %s | %s | %s |\n' "$target" "$compiler" "$result"
done
exit $failed

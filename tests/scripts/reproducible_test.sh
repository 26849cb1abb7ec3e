#!/usr/bin/env bash
# The Debian packages are the same bytes wherever the tree lies: the tree copied into two
# folders of other names and depths, each built and packaged on its own, gives packages whose
# every file (programs, libraries with their build IDs, the archive, the CMake package,
# velmora.pc) and control file are the same. Needs dpkg-deb; the time stamps of the packages'
# members are the repacking's business (make package), not this test's.
#
#   bash tests/scripts/reproducible_test.sh    (JOBS: the build's jobs)
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "reproducible test: $*" >&2; exit 1; }
command -v dpkg-deb > /dev/null || fail "dpkg-deb is missing"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct)}

folders=("$root/one/velmora" "$root/another/place/much/deeper/v")
# the tree as it stands, tracked files and new ones, without what the builds made: both copies
# first, so that both are of one moment
for folder in "${folders[@]}"; do
  mkdir -p "$folder"
  (cd "$source" && git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
     if [ -e "$f" ] || [ -L "$f" ]; then cp -P --parents -t "$folder" "$f"; fi
   done)
done
for folder in "${folders[@]}"; do
  (cd "$folder" && cmake -S . -B build -DVELMORA_WERROR=ON -DVELMORA_TESTS=OFF > "$folder.log" 2>&1 \
     && cmake --build build -j "${JOBS:-4}" >> "$folder.log" 2>&1 && cd build && cpack -G DEB >> "$folder.log" 2>&1) \
    || { tail -30 "$folder.log"; fail "the build in $folder"; }
done

checked=0
for deb in "${folders[0]}"/build/*.deb; do
  name=$(basename "$deb")
  other="${folders[1]}/build/$name"
  [ -f "$other" ] || fail "$name is made in one folder alone"
  dpkg-deb -R "$deb" "$root/a-$name"
  dpkg-deb -R "$other" "$root/b-$name"
  differ=$(diff -rq --no-dereference "$root/a-$name" "$root/b-$name" || true)
  [ -z "$differ" ] || fail "$name differs between the two folders:"$'\n'"$differ"
  # and no path of either folder is inside
  if grep -rlF -e "$root" "$root/a-$name" > /dev/null; then fail "$name holds the path of its build folder"; fi
  checked=$((checked + 1))
done
[ "$checked" -ge 3 ] || fail "only $checked packages"
echo "reproducible test passed: $checked packages the same from two folders"

#!/usr/bin/env bash
# Every release archive, unpacked into a scratch folder: its program converts the example model
# to the bytes the main build's program writes, with its platform's console lines, under qemu
# for arm64 and under Wine for Windows. The Debian packages pass lintian and are dynamic, for
# their architecture, the program with the C++ runtime linked in; the Linux archives' programs
# need nothing of the system but the kernel. Each archive's library folder builds the examples
# from where it was unpacked, which convert to the same bytes. Then the install from source,
# staged with DESTDIR.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
build=${1:-build}
source=$(cd "$(dirname "$0")/../.." && pwd)
version=$(awk '/^project/ {print $3; exit}' CMakeLists.txt)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
checked=()

fail() { echo "package test: $*" >&2; exit 1; }

mkdir "$root/ref"
cp examples/beacon.dkm "$root/ref/"
(cd "$root/ref" && "$OLDPWD/$build/Velmora" beacon.dkm < /dev/null) > /dev/null

# converts NAME LINE_END COMMAND...: the command converts a copy of the example in a folder
# of its own to the reference bytes, and prints the lines of a version-2 conversion.
converts() {
  local name=$1 line_end=$2
  shift 2
  mkdir "$root/$name"
  cp examples/beacon.dkm "$root/$name/"
  (cd "$root/$name" && "$@" beacon.dkm < /dev/null) > "$root/$name.out" || fail "$name: exit status $?"
  cmp "$root/$name/beacon.md2" "$root/ref/beacon.md2" || fail "$name: not the main build's bytes"
  printf 'Velmora convert Daikatana models to Quake 2 models%s\nOpening files%s\nVersion 2: Possible loss of precision%s\n' \
    "$line_end" "$line_end" "$line_end" | cmp - "$root/$name.out" || fail "$name: console lines"
}

# renders PAGE: the manual page renders without warnings.
renders() {
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$1 renders with warnings: $warnings"
}

# machine PROGRAM: the processor an ELF file is for, as readelf names it. loader PROGRAM: the
# program interpreter it asks for, if any; libraries PROGRAM: the libraries it asks for.
machine() { readelf -hW "$1" | sed -n 's/^ *Machine: *//p'; }
loader() { readelf -lW "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p'; }
libraries() { readelf -dW "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }

# lintian_clean DEB: Debian's own checks find no error and no warning.
lintian_clean() {
  local report
  report=$(lintian --tag-display-limit 0 "$1" 2>&1 | grep -E '^[EW]: ' || true)
  [ -z "$report" ] || fail "lintian $1:"$'\n'"$report"
}

# has DEB FOLDER FILE...: the package unpacked in FOLDER holds each FILE.
has() {
  local deb=$1 folder=$2 f
  shift 2
  for f in "$@"; do test -e "$folder/$f" || fail "$deb has no $f"; done
}

# The Debian packages: dynamic programs, as Debian's policy wants, with dependencies under the
# names the target's own packages have; the program needs no C++ runtime of the system.
declare -A deb_machine=([amd64]="Advanced Micro Devices X86-64" [arm64]="AArch64")
declare -A deb_runner=([amd64]="" [arm64]="qemu-aarch64 -L /usr/aarch64-linux-gnu")
declare -A deb_triplet=([amd64]="x86_64-linux-gnu" [arm64]="aarch64-linux-gnu")
for arch in amd64 arm64; do
  deb="$build/velmora_${version}_${arch}.deb"
  pkg="$root/deb-$arch"
  dpkg-deb -x "$deb" "$pkg"
  has "$deb" "$pkg" usr/bin/Velmora usr/share/man/man1/Velmora.1.gz usr/share/doc/velmora/copyright \
      usr/share/doc/velmora/changelog.gz usr/share/doc/velmora/README.md.gz usr/share/doc/velmora/docs/usage.md.gz
  for doc in "$source"/docs/*.md; do
    zcmp "$pkg/usr/share/doc/velmora/docs/$(basename "$doc").gz" "$doc" || fail "$deb: docs/$(basename "$doc") is not the tree's"
  done
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture $(dpkg-deb -f "$deb" Architecture)"
  [ "$(machine "$pkg/usr/bin/Velmora")" = "${deb_machine[$arch]}" ] || fail "$deb: a program for $(machine "$pkg/usr/bin/Velmora")"
  [ -n "$(loader "$pkg/usr/bin/Velmora")" ] || fail "$deb: a static program"
  [[ "$(libraries "$pkg/usr/bin/Velmora" | tr '\n' ' ')" != *lib*c++* ]] || fail "$deb: the program needs $(libraries "$pkg/usr/bin/Velmora")"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ "$depends" == *libc6* && "$depends" != *cross* && "$depends" != *:* && "$depends" != *stdc++* ]] \
    || fail "$deb: Depends: $depends"
  lintian_clean "$deb"
  renders "$pkg/usr/share/man/man1/Velmora.1.gz"
  # shellcheck disable=SC2086 # the runner is a command and its words, or nothing
  converts "deb-$arch-run" "" ${deb_runner[$arch]} "$pkg/usr/bin/Velmora"
  checked+=("$(basename "$deb")")

  # The shared library, with its SONAME, symbols file and trigger, and what programs build with.
  lib="usr/lib/${deb_triplet[$arch]}"
  deb="$build/libvelmora1_${version}_${arch}.deb"
  dpkg-deb -x "$deb" "$pkg"
  has "$deb" "$pkg" "$lib/libvelmora.so.$version" "$lib/libvelmora.so.1" usr/share/doc/libvelmora1/copyright
  [ "$(readelf -dW "$pkg/$lib/libvelmora.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')" = libvelmora.so.1 ] \
    || fail "$deb: no SONAME libvelmora.so.1"
  [ "$(machine "$pkg/$lib/libvelmora.so.1")" = "${deb_machine[$arch]}" ] || fail "$deb: a library for another processor"
  control="$root/control-$arch"
  dpkg-deb -e "$deb" "$control"
  cmp "$control/symbols" "$source/packaging/libvelmora1.symbols" || fail "$deb: not the symbols file of the tree"
  # a program built against this version takes any later one, as the symbols file says
  [ "$(cat "$control/shlibs")" = "libvelmora 1 libvelmora1 (>= $version)" ] || fail "$deb: shlibs $(cat "$control/shlibs")"
  [ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] || fail "$deb: no ldconfig trigger"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ "$depends" == *libc6* && "$depends" != *cross* && "$depends" != *:* ]] || fail "$deb: Depends: $depends"
  lintian_clean "$deb"
  checked+=("$(basename "$deb")")
  for package in libvelmora1 libvelmora-dev; do
    d="$build/${package}_${version}_${arch}.deb"
    [ "$(dpkg-deb -f "$d" Multi-Arch)" = same ] || fail "$d: Multi-Arch: $(dpkg-deb -f "$d" Multi-Arch)"
  done
  for d in "$build"/*_"${version}_${arch}".deb; do
    [ -n "$(dpkg-deb -f "$d" Homepage)" ] || fail "$d: no Homepage"
  done
  deb="$build/libvelmora-dev_${version}_${arch}.deb"
  dpkg-deb -x "$deb" "$pkg"
  has "$deb" "$pkg" usr/include/velmora/velmora.h usr/include/velmora/velmora.hpp "$lib/libvelmora.so" \
      "$lib/libvelmora.a" "$lib/pkgconfig/velmora.pc" "$lib/cmake/Velmora/VelmoraConfig.cmake" \
      usr/share/doc/libvelmora-dev/copyright
  [ "$(dpkg-deb -f "$deb" Depends)" = "libvelmora1 (= $version)" ] || fail "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
  # stripped of its debugging sections, and showing the interface's names alone
  ! readelf -SW "$pkg/$lib/libvelmora.a" | grep -q '\.debug_' || fail "$deb: libvelmora.a is not stripped"
  NM=$([ "$arch" = amd64 ] && echo nm || echo aarch64-linux-gnu-nm) bash "$source/tests/scripts/abi_test.sh" "$pkg/$lib/libvelmora.a" > /dev/null \
    || fail "$deb: libvelmora.a shows names beyond the interface's"
  # the multiarch paths pkg-config gives, canonical
  grep -qx 'prefix=/usr' "$pkg/$lib/pkgconfig/velmora.pc" || fail "$deb: velmora.pc: $(head -1 "$pkg/$lib/pkgconfig/velmora.pc")"
  lintian_clean "$deb"
  checked+=("$(basename "$deb")")
done

# The Linux archives: one static program, run with an empty environment (and for arm64, by an
# emulator given no libraries), so that it needs nothing of the system beyond the kernel.
empty="$root/no-libraries"
mkdir "$empty"
declare -A tar_machine=([x64]="Advanced Micro Devices X86-64" [arm64]="AArch64")
declare -A tar_runner=([x64]="" [arm64]="$(command -v qemu-aarch64) -L $empty")
declare -A tar_triplet=([x64]="x86_64-linux-gnu" [arm64]="aarch64-linux-gnu")
for arch in x64 arm64; do
  name="velmora-$version-linux-$arch"
  mkdir "$root/$arch"
  tar -xzf "$build/$name.tar.gz" -C "$root/$arch"
  [ "$(LC_ALL=C ls "$root/$arch")" = "$name" ] || fail "$name.tar.gz holds $(ls "$root/$arch")"
  folder="$root/$arch/$name"
  [ "$(LC_ALL=C ls "$folder" | tr '\n' ' ')" = "LICENSE README.md Velmora Velmora.1 docs library " ] || fail "$name holds $(ls "$folder")"
  diff -r "$source/docs" "$folder/docs" > /dev/null || fail "$name: docs/ is not the tree's"
  program="$folder/Velmora"
  [ "$(machine "$program")" = "${tar_machine[$arch]}" ] || fail "$name: a program for $(machine "$program")"
  [ -z "$(loader "$program")" ] || fail "$name: the program needs $(loader "$program")"
  [ -z "$(libraries "$program")" ] || fail "$name: the program needs" $(libraries "$program")
  [[ "$(readelf -hW "$program")" == *"DYN (Position-Independent"* ]] || fail "$name: the program is not position-independent"
  renders "$folder/Velmora.1"
  # shellcheck disable=SC2086
  converts "tar-$arch-run" "" env -i ${tar_runner[$arch]} "$program"
  library="$folder/library"
  for f in include/velmora/velmora.h include/velmora/velmora.hpp; do test -f "$library/$f" || fail "$name has no library/$f"; done
  for f in libvelmora.so.1 libvelmora.a pkgconfig/velmora.pc cmake/Velmora/VelmoraConfig.cmake; do
    test -e "$library/lib/${tar_triplet[$arch]}/$f" || fail "$name has no library/lib/${tar_triplet[$arch]}/$f"
  done
  checked+=("$name.tar.gz")
done

# The x64 archive's library, where it was unpacked: the C++ example built against its CMake
# package converts the example model to the same bytes.
example="$root/archive-example"
cmake -S "$source/examples/cpp" -B "$example" -DCMAKE_PREFIX_PATH="$root/x64/velmora-$version-linux-x64/library" \
  > "$example.log" 2>&1 && cmake --build "$example" >> "$example.log" 2>&1 || { cat "$example.log"; fail "the archive's CMake package"; }
"$example/convert_cpp" "$root/ref/beacon.dkm" "$example/beacon.md2" beacon.pcx
cmp "$example/beacon.md2" "$root/ref/beacon.md2" || fail "the archive's library: not the main build's bytes"

# The Windows zip: its program converts the example under Wine to the same bytes.
zip="$build/velmora-$version-windows-x64.zip"
mkdir "$root/zip"
unzip -q "$zip" -d "$root/zip"
folder="$root/zip/velmora-$version"
for f in Velmora.exe README.md LICENSE Velmora.txt docs/usage.md docs/web-page.png library/bin/libvelmora.dll library/lib/libvelmora.dll.a \
         library/lib/libvelmora.a library/include/velmora/velmora.h library/include/velmora/velmora.hpp \
         library/lib/pkgconfig/velmora.pc library/lib/cmake/Velmora/VelmoraConfig.cmake; do
  test -f "$folder/$f" || fail "$zip has no $f"
done
# The manual page as plain text for Notepad: every line ends in CR LF, plain ASCII, and no
# word is split at a line's end.
txt="$folder/Velmora.txt"
[ "$(grep -c $'\r$' "$txt")" -eq "$(wc -l < "$txt")" ] || fail "Velmora.txt has lines without CR LF"
! LC_ALL=C grep -q '[^[:print:][:space:]]' "$txt" || fail "Velmora.txt has characters beyond ASCII"
! grep -q -- $'[[:alpha:]]-\r$' "$txt" || fail "Velmora.txt splits a word: $(grep -- $'[[:alpha:]]-\r$' "$txt" | head -1)"
grep -q 'Velmora - convert Daikatana models' "$txt" || fail "Velmora.txt is not the manual page"
# The README, the documents and the licence too, for Notepad before Windows 10 1809, which shows
# a file of LF line ends as one line: the sources' texts with CR LF, and nothing else changed.
cmp -s "$source/docs/web-page.png" "$folder/docs/web-page.png" || fail "the zip's docs/web-page.png is not the tree's"
for f in README.md LICENSE $(cd "$source" && ls docs/*.md); do
  [ "$(grep -c $'\r$' "$folder/$f")" -eq "$(wc -l < "$folder/$f")" ] || fail "the zip's $f has lines without CR LF"
  cmp -s <(tr -d '\r' < "$folder/$f") "$source/$f" || fail "the zip's $f is not the sources' with CR LF"
done
# The C example built against the zip's DLL and its import library, run beside the DLL.
x86_64-w64-mingw32-gcc -std=c99 -Wall -Werror "$source/examples/c/convert.c" -I"$folder/library/include" \
  -L"$folder/library/lib" -lvelmora -o "$folder/library/bin/convert_c.exe"
if [ -n "${VELMORA_WINE_MARK:-}" ] && [ -e "$VELMORA_WINE_MARK" ]; then
  echo "the zip's programs not run: $(cat "$VELMORA_WINE_MARK")"
else
  converts win-run $'\r' wine "$folder/Velmora.exe"
  wine "$folder/library/bin/convert_c.exe" "$(winepath -w "$root/ref/beacon.dkm")" "$(winepath -w "$root/zip-beacon.md2")" \
    beacon.pcx < /dev/null > /dev/null
  cmp "$root/zip-beacon.md2" "$root/ref/beacon.md2" || fail "the zip's DLL: not the main build's bytes"
fi
checked+=("$(basename "$zip")")

# The page's zip: one folder holding the page as `make web` builds it and the licence, every
# entry dated at one time, so that the same sources make the same zip.
zip="$build/velmora-$version-web.zip"
mkdir "$root/web"
unzip -q "$zip" -d "$root/web"
folder="$root/web/velmora-$version-web"
[ "$(LC_ALL=C ls "$root/web")" = "velmora-$version-web" ] || fail "$(basename "$zip") holds $(ls "$root/web")"
[ "$(LC_ALL=C ls "$folder")" = "$( (ls "$build/web"; echo LICENSE) | LC_ALL=C sort)" ] || fail "$(basename "$zip") holds $(ls "$folder")"
for f in "$build"/web/* LICENSE; do
  cmp -s "$f" "$folder/$(basename "$f")" || fail "$(basename "$zip"): $(basename "$f") is not the page's"
done
[ "$(zipinfo -T "$zip" | awk '/^-/ {print $7}' | sort -u | wc -l)" = 1 ] || fail "$(basename "$zip"): entries of different times"
checked+=("$(basename "$zip")")

# The install from source puts the program and its manual page under a staged prefix.
DESTDIR="$root/stage" cmake --install "$build" --prefix /opt/velmora > /dev/null
test -x "$root/stage/opt/velmora/bin/Velmora"
test -f "$root/stage/opt/velmora/share/man/man1/Velmora.1.gz"
test -f "$root/stage/opt/velmora/share/doc/velmora/docs/usage.md.gz"
checked+=("the staged install")

echo "package test passed: ${checked[*]}"

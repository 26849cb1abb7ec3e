#!/usr/bin/env bash
# The quick start as a new user meets it.
#
#   demo_test.sh deps
#     tools/build-deps.sh on machines that lack the compiler, CMake or both (shims that fail
#     stand for them): on Debian and Ubuntu it asks apt-get for the missing ones alone, on
#     other systems it names their packages and stops (on macOS, told by a shim uname, Apple's
#     and Homebrew's), and where both are there it does nothing, on macOS too.
#   demo_test.sh demo PROGRAM
#     make demo on a fresh copy of the tree, with apt-get, dpkg, Wine, the cross compilers and
#     qemu behind shims that fail and note each call: it builds the program alone, converts
#     the example to the bytes that PROGRAM (the main build's) writes, and calls none of them.
#     Then make install on that copy into a scratch root (DESTDIR), as after the quick start.
#   demo_test.sh install PROGRAM
#     make install on a fresh clone of the tree into a scratch prefix (PREFIX).
#   Each make install builds all it installs, and installs exactly the program, its manual
#   page and documents, and the library with its headers, CMake package and velmora.pc; the
#   program installed converts the example to the bytes that PROGRAM writes.
#   demo_test.sh front-page
#     every command that the front page (README.md) shows in its sh blocks, in order, on a fresh
#     copy of the tree as a new user would type them (HOME a scratch folder, standard input
#     closed): each must succeed, the `Velmora` they run must be the one the front page installed,
#     and the lines it shows for a version-2 run must be what that program prints.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "demo test: $*" >&2; exit 1; }

# shim DIR NAME STATUS: a command that notes its words in $root/calls and ends with STATUS.
shim() {
  mkdir -p "$1"
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit %s\n' "$2" "$root" "$3" > "$1/$2"
  chmod +x "$1/$2"
}

deps() {
  local hidden="$root/hidden"
  mkdir "$hidden"
  for c in c++ g++ clang++ cmake; do printf '#!/bin/sh\nexit 127\n' > "$hidden/$c" && chmod +x "$hidden/$c"; done
  # A machine that has them all: nothing is said, asked or installed.
  shim "$root/apt" apt-get 0
  PATH="$root/apt:$PATH" sh "$source/tools/build-deps.sh" > "$root/out" 2>&1 || fail "with every tool: $(cat "$root/out")"
  [ ! -s "$root/out" ] || fail "with every tool it said: $(cat "$root/out")"
  [ ! -e "$root/calls" ] || fail "with every tool it called: $(cat "$root/calls")"
  # And on macOS, which builds as Linux does (the plain POSIX calls).
  mkdir "$root/darwin"
  printf '#!/bin/sh\necho Darwin\n' > "$root/darwin/uname" && chmod +x "$root/darwin/uname"
  PATH="$root/darwin:$root/apt:$PATH" sh "$source/tools/build-deps.sh" > "$root/out" 2>&1 ||
    fail "with every tool on macOS: $(cat "$root/out")"
  [ ! -s "$root/out" ] || fail "with every tool on macOS it said: $(cat "$root/out")"
  [ ! -e "$root/calls" ] || fail "with every tool on macOS it called: $(cat "$root/calls")"

  # lacking WHAT SYSTEM STATUS EXPECTED: a run on SYSTEM (an os-release ID, or Darwin) with the
  # compiler, cmake or both hidden; EXPECTED is the apt-get call, or a text the last line holds.
  lacking() {
    local what=$1 system=$2 status=$3 expected=$4 dir="$root/run" rc=0
    rm -rf "$dir" "$root/calls" && mkdir -p "$dir"
    case $what in
      compiler) for c in c++ g++ clang++; do cp "$hidden/$c" "$dir/"; done ;;
      cmake) cp "$hidden/cmake" "$dir/" ;;
      both) cp "$hidden"/* "$dir/" ;;
    esac
    shim "$dir" apt-get 0
    shim "$dir" sudo 1
    if [ "$system" = Darwin ]; then printf '#!/bin/sh\necho Darwin\n' > "$dir/uname"; chmod +x "$dir/uname"; fi
    printf 'ID=%s\n' "$system" > "$root/os-release"
    [ "$system" != opensuse-leap ] || printf 'ID_LIKE="suse opensuse"\n' >> "$root/os-release"
    env -u CXX PATH="$dir:$PATH" VELMORA_OS_RELEASE="$root/os-release" sh "$source/tools/build-deps.sh" \
      > "$root/out" 2>&1 || rc=$?
    [ "$rc" -eq "$status" ] || fail "$system lacking $what: exit status $rc: $(cat "$root/out")"
    if [ "$status" -eq 0 ]; then
      grep -qx "apt-get update -qq" "$root/calls" || fail "$system lacking $what: no apt-get update"
      grep -qx "apt-get install -y -qq --no-install-recommends $expected" "$root/calls" ||
        fail "$system lacking $what: $(cat "$root/calls")"
    else
      [ ! -e "$root/calls" ] || fail "$system lacking $what: it called $(cat "$root/calls")"
      [ "$(wc -l < "$root/out")" -eq 1 ] || fail "$system lacking $what: more than one line: $(cat "$root/out")"
      grep -qF -- "$expected" "$root/out" || fail "$system lacking $what: $(cat "$root/out")"
    fi
  }
  lacking cmake debian 0 "cmake"
  lacking compiler ubuntu 0 "g++"
  lacking both debian 0 "g++ cmake"
  lacking both fedora 1 "install them with sudo dnf install gcc-c++ cmake, then"
  lacking cmake fedora 1 "lacks CMake 3.16 or later: install it with sudo dnf install cmake, then"
  lacking both arch 1 "sudo pacman -S --needed gcc cmake"
  lacking compiler alpine 1 "apk add g++ (as root)"
  lacking both opensuse-leap 1 "sudo zypper install gcc-c++ cmake"
  lacking both gentoo 1 "Fedora, openSUSE: gcc-c++ cmake; Arch: gcc cmake; Alpine: g++ cmake"
  lacking both Darwin 1 "lacks both: install them with xcode-select --install (Apple's clang) and brew install cmake, then"
  lacking cmake Darwin 1 "lacks CMake 3.16 or later: install it with brew install cmake, then"
  lacking compiler Darwin 1 "install it with xcode-select --install (Apple's clang) or brew install llvm, then"
  echo "build-deps test passed"
}

demo() {
  local reference=$1 clone="$root/clone" start
  for c in apt-get apt dpkg dpkg-query sudo wine wine64 wineserver x86_64-w64-mingw32-g++ x86_64-w64-mingw32-g++-posix \
           aarch64-linux-gnu-g++ s390x-linux-gnu-g++ qemu-aarch64 qemu-s390x; do
    shim "$root/shims" "$c" 1
  done
  # The tree as a clone has it: the tracked files, as they are now, and nothing built.
  mkdir "$clone"
  (cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$clone")
  start=$(date +%s.%N)
  PATH="$root/shims:$PATH" make -C "$clone" demo < /dev/null > "$root/out" 2>&1 || fail "make demo: $(tail -20 "$root/out")"
  echo "make demo on a fresh copy: $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}') s"
  [ ! -e "$root/calls" ] || fail "make demo called: $(cat "$root/calls")"
  mkdir "$root/ref"
  cp "$source/examples/beacon.dkm" "$root/ref/"
  (cd "$root/ref" && "$reference" beacon.dkm < /dev/null > /dev/null)
  cmp "$clone/build/demo/beacon.md2" "$root/ref/beacon.md2" || fail "not the main build's bytes"
  grep -qF "The program is $clone/build/Velmora; the MD2 model is $clone/build/demo/beacon.md2 (3540 bytes)." "$root/out" ||
    fail "no line that says where the program and the model are: $(tail -5 "$root/out")"
  for built in build/tests/velmora_tests build/static/Velmora build/model_maker build-windows build-arm64 build-s390x; do
    [ ! -e "$clone/$built" ] || fail "make demo built $built"
  done
  PATH="$root/shims:$PATH" make -C "$clone" install DESTDIR="$root/stage" < /dev/null > "$root/out" 2>&1 ||
    fail "make install after make demo: $(tail -20 "$root/out")"
  check_installed "after make demo" "$root/stage/usr/local" "$reference"
  echo "demo test passed"
}

front_page() {
  local clone="$root/clone" home="$root/home" line n=0 others
  mkdir "$clone" "$home"
  (cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$clone")
  awk '/^```sh$/ {on = 1; next} /^```/ {on = 0} on && NF' "$clone/README.md" > "$root/commands"
  [ -s "$root/commands" ] || fail "the front page shows no command in an sh block"
  while IFS= read -r line; do
    n=$((n + 1))
    (cd "$clone" && HOME="$home" PATH="$home/.local/bin:$PATH" bash -euo pipefail -c "$line") < /dev/null \
      > "$root/out" 2>&1 || fail "the front page's command \`$line\` failed: $(tail -20 "$root/out")"
  done < "$root/commands"
  [ "$(cd "$clone" && HOME="$home" PATH="$home/.local/bin:$PATH" command -v Velmora)" = "$home/.local/bin/Velmora" ] ||
    fail "the front page's commands install no Velmora where its PATH finds it"
  # The lines shown after "A version-2 run prints:" are the program's for the example, a version-2 model.
  awk '/^A version-2 run prints:/ {on = 1; next} on && /^    / {sub(/^    /, ""); print; next} on && NF {exit}' \
    "$clone/README.md" > "$root/shown"
  [ -s "$root/shown" ] || fail "the front page shows no lines of a run"
  (cd "$clone/examples" && "$home/.local/bin/Velmora" beacon.dkm < /dev/null) > "$root/printed"
  cmp -s "$root/shown" "$root/printed" || fail "the front page shows $(cat "$root/shown"), the program prints $(cat "$root/printed")"
  others=$(grep -c '^```[a-z]' "$clone/README.md" || true)
  others=$((others - $(grep -c '^```sh$' "$clone/README.md")))
  echo "front page test passed: its $n commands on a fresh copy; $others block(s) for other systems not run here"
}

# installed_tree PREFIX: the files and links under PREFIX, one a line, the library's folder
# (lib/ or lib/<architecture>/) written as LIB.
installed_tree() {
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||; s|^lib/[^/]*-linux-gnu/|LIB/|; s|^lib/|LIB/|' | LC_ALL=C sort)
}

# check_installed WHAT PREFIX PROGRAM: the tree under PREFIX is what make install puts there,
# and its program converts the example to the bytes PROGRAM writes.
check_installed() {
  local what=$1 prefix=$2 reference=$3 expected version
  version=$(awk '/^project/ {print $3; exit}' "$source/CMakeLists.txt")
  expected=$({
    cat << TREE
bin/Velmora
share/man/man1/Velmora.1.gz
share/doc/velmora/README.md.gz
share/doc/velmora/changelog.gz
share/doc/velmora/copyright
share/doc/libvelmora1/changelog.gz
share/doc/libvelmora1/copyright
share/doc/libvelmora-dev/changelog.gz
share/doc/libvelmora-dev/copyright
include/velmora/velmora.h
include/velmora/velmora.hpp
LIB/libvelmora.so
LIB/libvelmora.so.1
LIB/libvelmora.so.$version
LIB/libvelmora.a
LIB/pkgconfig/velmora.pc
LIB/cmake/Velmora/VelmoraConfig.cmake
LIB/cmake/Velmora/VelmoraConfigVersion.cmake
LIB/cmake/Velmora/VelmoraTargets.cmake
LIB/cmake/Velmora/VelmoraTargets-relwithdebinfo.cmake
TREE
    (cd "$source" && ls docs/*.md | sed 's|^|share/doc/velmora/|; s|$|.gz|')
  } | LC_ALL=C sort)
  [ -d "$prefix" ] || fail "make install ($what) put nothing in $prefix"
  diff <(echo "$expected") <(installed_tree "$prefix") > "$root/diff" ||
    fail "make install ($what) installed another tree (< expected, > installed): $(cat "$root/diff")"
  rm -rf "$root/try" "$root/ref" && mkdir "$root/try" "$root/ref"
  cp "$source/examples/beacon.dkm" "$root/try/" && cp "$source/examples/beacon.dkm" "$root/ref/"
  (cd "$root/ref" && "$reference" beacon.dkm < /dev/null > /dev/null)
  (cd "$root/try" && "$prefix/bin/Velmora" beacon.dkm < /dev/null > /dev/null) || fail "the installed program ($what) failed"
  cmp "$root/try/beacon.md2" "$root/ref/beacon.md2" || fail "the installed program ($what) wrote other bytes"
}

install() {
  local reference=$1 start
  git clone -q "$source" "$root/fresh"
  start=$(date +%s.%N)
  make -C "$root/fresh" install PREFIX="$root/prefix" < /dev/null > "$root/out" 2>&1 ||
    fail "make install on a fresh clone: $(tail -20 "$root/out")"
  echo "make install on a fresh clone: $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}') s"
  check_installed "a fresh clone" "$root/prefix" "$reference"
  echo "install test passed"
}

case ${1:-} in
  deps) deps ;;
  demo) demo "${2:?the program of the main build}" ;;
  front-page) front_page ;;
  install) install "${2:?the program of the main build}" ;;
  *) fail "usage: demo_test.sh deps | demo PROGRAM | front-page | install PROGRAM" ;;
esac

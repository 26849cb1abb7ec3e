#!/bin/sh
# What a build of the program from source needs: a C++17 compiler and CMake 3.16 or later
# (and make, which runs this). Where both are there it installs nothing, on Linux, macOS (whose
# build takes the plain POSIX calls) and the BSDs alike. On Debian and Ubuntu it installs the
# missing ones with apt-get; elsewhere it names the packages (on macOS Apple's command line
# tools and Homebrew's) and stops.
# VELMORA_OS_RELEASE reads another os-release file in place of the system's, for the tests.
set -eu

compiler_ok() {
  work=$(mktemp -d)
  printf '#include <optional>\n#include <string_view>\nint main() { if constexpr (sizeof(int) > 1) { std::optional<std::string_view> v; return v ? 1 : 0; } }\n' \
    > "$work/probe.cpp"
  found=1
  for cxx in ${CXX:-} c++ g++ clang++; do
    if command -v "$cxx" > /dev/null 2>&1 && "$cxx" -std=c++17 -o "$work/probe" "$work/probe.cpp" > /dev/null 2>&1; then
      found=0
      break
    fi
  done
  rm -rf "$work"
  return $found
}

cmake_ok() {
  version=$(cmake --version 2> /dev/null | sed -n 's/^cmake version \([0-9][0-9]*\)\.\([0-9][0-9]*\).*/\1 \2/p') || return 1
  [ -n "$version" ] || return 1
  set -- $version
  [ "$1" -gt 3 ] || { [ "$1" -eq 3 ] && [ "$2" -ge 16 ]; }
}

missing=""
compiler_ok || missing="compiler"
cmake_ok || missing="$missing cmake"
[ -n "$missing" ] || exit 0

# The packages by system: the compiler's, then CMake's.
id=""
release=${VELMORA_OS_RELEASE:-/etc/os-release}
[ -r "$release" ] || release=/usr/lib/os-release
if [ "$(uname -s)" = Darwin ]; then
  id=macos  # no os-release
elif [ -r "$release" ]; then
  id=$(. "$release" && echo "${ID:-} ${ID_LIKE:-}")
fi
packages() {  # packages COMPILER CMAKE: the names of the missing ones
  names=""
  case " $missing " in *" compiler "*) names="$1" ;; esac
  case " $missing " in *" cmake "*) names="$names $2" ;; esac
  echo $names
}
what="a C++17 compiler and CMake 3.16 or later"
case " $id " in
  *" debian "* | *" ubuntu "*)
    if command -v apt-get > /dev/null 2>&1; then
      names=$(packages g++ cmake)
      echo "Installing: $names"
      sudo=""
      [ "$(id -u)" -eq 0 ] || sudo="sudo"
      export DEBIAN_FRONTEND=noninteractive
      $sudo apt-get update -qq
      # shellcheck disable=SC2086 # one word a package
      $sudo apt-get install -y -qq --no-install-recommends $names
      exit 0
    fi
    how="sudo apt-get install $(packages g++ cmake)" ;;
  *" fedora "* | *" rhel "* | *" centos "*) how="sudo dnf install $(packages gcc-c++ cmake)" ;;
  *" arch "*) how="sudo pacman -S --needed $(packages gcc cmake)" ;;
  *" alpine "*) how="apk add $(packages g++ cmake) (as root)" ;;
  *" suse "* | *" opensuse "*) how="sudo zypper install $(packages gcc-c++ cmake)" ;;
  # Apple's compiler comes with its command line tools; Homebrew has CMake (and llvm, a compiler too).
  *" macos "*)
    case "$missing" in
      compiler) how="xcode-select --install (Apple's clang) or brew install llvm" ;;
      " cmake") how="brew install cmake" ;;
      *) how="xcode-select --install (Apple's clang) and brew install cmake" ;;
    esac ;;
  *) how="the packages of your system (Debian, Ubuntu: $(packages g++ cmake); Fedora, openSUSE: $(packages gcc-c++ cmake); Arch: $(packages gcc cmake); Alpine: $(packages g++ cmake))" ;;
esac
case "$missing" in
  compiler) lacks="a C++17 compiler"; it=it ;;
  " cmake") lacks="CMake 3.16 or later"; it=it ;;
  *) lacks="both"; it=them ;;
esac
echo "Velmora: the build needs $what, and this machine lacks $lacks: install $it with $how, then run make demo again." >&2
exit 1

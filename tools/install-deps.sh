#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, if any is missing.
# Safe to run again: it does nothing when everything is there.
set -euo pipefail

packages=(g++ clang libclang-rt-14-dev cmake make googletest libgtest-dev libgmock-dev libbenchmark-dev assimp-utils
          darkplaces-server man-db groff-base bsdextrautils binutils dpkg-dev file time hyperfine strace
          g++-mingw-w64-x86-64-posix wine wine64 lintian zip unzip
          g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user python3 python3-pip python3-setuptools python3-wheel
          python3-pytest pkg-config
          emscripten chromium fonts-dejavu-core nodejs clang-format lowdown)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The page's tests install puppeteer-core with npm, which some Node.js packages bring along
# and Debian's own packages apart.
command -v npm > /dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

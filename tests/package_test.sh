#!/usr/bin/env bash
# The Debian package, unpacked into a scratch root: its program converts the example model
# exactly as the built one does, and its manual page renders without warnings. Then the
# install from source, staged with DESTDIR, the lintian check, and the Windows zip under Wine.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
build=${1:-build}
deb=$(ls -t "$build"/velmora_*.deb | head -n 1)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

dpkg-deb -x "$deb" "$root/pkg"
test -x "$root/pkg/usr/bin/Velmora"
test -f "$root/pkg/usr/share/man/man1/Velmora.1.gz"
test -f "$root/pkg/usr/share/doc/velmora/copyright"

# Debian's own checks: no error and no warning.
report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
if [ -n "$report" ]; then
  echo "lintian:"; echo "$report"; exit 1
fi

mkdir "$root/run" "$root/ref"
cp examples/beacon.dkm "$root/run/"
cp examples/beacon.dkm "$root/ref/"
(cd "$root/run" && "$root/pkg/usr/bin/Velmora" beacon.dkm < /dev/null) > "$root/out.txt"
(cd "$root/ref" && "$OLDPWD/$build/Velmora" beacon.dkm < /dev/null) > /dev/null
cmp "$root/run/beacon.md2" "$root/ref/beacon.md2"
printf 'Velmora convert Daikatana models to Quake 2 models\nOpening files\nVersion 2: Possible loss of precision\n' |
  diff - "$root/out.txt"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/pkg/usr/share/man/man1/Velmora.1.gz" 2>&1 >/dev/null || true)
if [ -n "$warnings" ]; then
  echo "the manual page renders with warnings:"; echo "$warnings"; exit 1
fi
# The install from source puts the same two files under a staged prefix.
DESTDIR="$root/stage" cmake --install "$build" --prefix /opt/velmora > /dev/null
test -x "$root/stage/opt/velmora/bin/Velmora"
test -f "$root/stage/opt/velmora/share/man/man1/Velmora.1.gz"

# The Windows zip: its program converts the example under Wine to the same bytes.
zip=$(ls -t "$build"/velmora-*-windows-x64.zip | head -n 1)
mkdir "$root/zip" "$root/win"
unzip -q "$zip" -d "$root/zip"
folder=$(ls -d "$root"/zip/velmora-*)
for f in Velmora.exe README.md LICENSE Velmora.txt; do test -f "$folder/$f"; done
cp examples/beacon.dkm "$root/win/"
(cd "$root/win" && wine "$folder/Velmora.exe" beacon.dkm < /dev/null) > "$root/win-out.txt"
cmp "$root/win/beacon.md2" "$root/ref/beacon.md2"
printf 'Velmora convert Daikatana models to Quake 2 models\r\nOpening files\r\nVersion 2: Possible loss of precision\r\n' |
  cmp - "$root/win-out.txt"
echo "package test: 3 passed, 0 failed"

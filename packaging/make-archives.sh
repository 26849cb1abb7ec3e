#!/usr/bin/env bash
# Every release archive, in BUILD, from builds already made (make package makes them first):
#   - the Debian packages velmora, libvelmora1 and libvelmora-dev, dynamic as Debian's policy
#     wants: amd64 from BUILD, arm64 from ARM64_BUILD;
#   - the Linux archives: the static program, the README and the documents it leads to
#     (docs/), the manual page and the licence, in a folder of the archive's name;
#   - the Windows zip, from WIN_BUILD: Velmora.exe, the README and docs/, the manual page as
#     plain text and the licence, every text with CR LF line ends;
#   - the page's zip: the page (PAGE, a folder) in a folder of its own with the licence.
# The Linux archives and the Windows zip hold the library in a folder of its own, library/:
# the shared and the static library, the headers, the CMake package and velmora.pc, as they
# install. Every archive is the same bytes from the same sources, wherever and whenever it is
# made: its files carry the time of the last commit (SOURCE_DATE_EPOCH), belong to root, have
# modes of their own whatever the umask, and stand in the order of their names.
#
#   bash packaging/make-archives.sh BUILD ARM64_BUILD WIN_BUILD PAGE
#   bash packaging/make-archives.sh --names      the archives' file names, one a line
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
version=$(awk '/^project/ {print $3; exit}' CMakeLists.txt)
debs=()
for p in velmora libvelmora1 libvelmora-dev; do debs+=("${p}_${version}_amd64.deb" "${p}_${version}_arm64.deb"); done
archives=("${debs[@]}" "velmora-$version-linux-x64.tar.gz" "velmora-$version-linux-arm64.tar.gz"
          "velmora-$version-windows-x64.zip" "velmora-$version-web.zip")
if [ "${1:-}" = --names ]; then
  printf '%s\n' "${archives[@]}"
  exit 0
fi
[ $# -eq 4 ] || { echo "usage: $0 BUILD ARM64_BUILD WIN_BUILD PAGE" >&2; exit 2; }
absolute() { case $1 in /*) echo "$1" ;; *) echo "$source/$1" ;; esac; }
build=$(absolute "$1") arm64_build=$(absolute "$2") win_build=$(absolute "$3") page=$(absolute "$4")
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}

# normalised_tree FOLDER: every file and folder in it with modes of its own whatever the
# umask, and the time of the last commit.
normalised_tree() {
  chmod -R u+rw,go-w,a+rX "$1"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# library_folder BUILD FOLDER: the library and development components of BUILD, installed
# stripped into FOLDER (its bin/ for a DLL, include/, lib/).
library_folder() {
  local from=$1 folder=$2
  rm -rf "$folder" "$folder.stage"
  for c in library development; do
    VELMORA_RELOCATABLE=1 cmake --install "$from" --prefix "$folder.stage" --component "$c" --strip > /dev/null
  done
  mkdir -p "$folder"
  cp -R "$folder.stage/include" "$folder.stage/lib" "$folder/"
  if [ -d "$folder.stage/bin" ]; then cp -R "$folder.stage/bin" "$folder/"; fi
  rm -rf "$folder.stage"
}

# The Debian packages: CPack's, made again from their own contents by dpkg-deb, which sorts
# them and takes SOURCE_DATE_EPOCH for its times (CPack gives the times of the build and the
# umask's modes). The library's packages are co-installable for several architectures (CPack
# has no field for it).
(cd "$build" && cpack -G DEB)
(cd "$arm64_build" && cpack -G DEB)
for p in velmora libvelmora1 libvelmora-dev; do cp "$arm64_build/${p}_${version}_arm64.deb" "$build/"; done
for deb in "${debs[@]}"; do
  tree=$build/deb-tree
  rm -rf "$tree"
  dpkg-deb -R "$build/$deb" "$tree"
  normalised_tree "$tree"
  case $deb in libvelmora*) sed -i '/^Architecture:/a Multi-Arch: same' "$tree/DEBIAN/control" ;; esac
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$build/$deb" > /dev/null
done
rm -rf "$build/deb-tree"

# linux_archive BUILD NAME: the static program of BUILD and its documents, as NAME.tar.gz
linux_archive() {
  local from=$1 name=$2
  rm -rf "$build/archive/$name"
  mkdir -p "$build/archive/$name"
  cp "$from/static/Velmora" README.md LICENSE man/Velmora.1 "$build/archive/$name/"
  cp -R docs "$build/archive/$name/"
  library_folder "$from" "$build/archive/$name/library"
  tar -C "$build/archive" --sort=name --owner=0 --group=0 --numeric-owner --mode=u+rw,go-w,a+rX \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9n > "$build/$name.tar.gz"
}
linux_archive "$build" "velmora-$version-linux-x64"
linux_archive "$arm64_build" "velmora-$version-linux-arm64"

# The Windows zip. The texts with CR LF, which Notepad before Windows 10 1809 needs to show
# more than one line; the manual page as Notepad shows it: no hyphenation and no line broken
# at a hyphen, so that no name is split at a line's end, plain hyphens and quotes. Its times
# in UTC, as zip keeps local times.
folder=$build/zip/velmora-$version
rm -rf "$build/zip"
mkdir -p "$folder/docs"
cp "$win_build/Velmora.exe" "$folder/"
for f in README.md LICENSE docs/*; do
  case $f in
    *.md | LICENSE) sed 's/$/\r/' "$f" > "$folder/$f" ;;
    *) cp "$f" "$folder/$f" ;;
  esac
done
{ printf '.cflags 0 -\\(hy\\(em\n'; cat man/Velmora.1; } | groff -k -man -Tascii -rHY=0 -rLL=78n -P-cbou | col -bx \
  | sed 's/$/\r/' > "$folder/Velmora.txt"
library_folder "$win_build" "$folder/library"
normalised_tree "$build/zip"
rm -f "$build/velmora-$version-windows-x64.zip"
(cd "$build/zip" && find "velmora-$version" | LC_ALL=C sort | TZ=UTC zip -qX -@ "../velmora-$version-windows-x64.zip")

# The page's zip: the page in a folder of its own with the licence, every file read-only for
# others, in one order.
web_folder=velmora-$version-web
rm -rf "$build/web-zip"
mkdir -p "$build/web-zip/$web_folder"
cp "$page"/* LICENSE "$build/web-zip/$web_folder/"
normalised_tree "$build/web-zip"
rm -f "$build/$web_folder.zip"
(cd "$build/web-zip" && LC_ALL=C ls -1 "$web_folder"/* | TZ=UTC zip -qX -D -@ "../$web_folder.zip")

#!/usr/bin/env bash
# The examples as another project builds them: the library installed into a scratch prefix,
# the examples copied to a folder outside the source tree and built there against the
# installed tree alone (the C++ one through the CMake package, with the shared and the static
# library; the C one through pkg-config; the Python one loading the shared library with
# ctypes). Each converts the same models as the program, to the program's bytes and with the
# program's warnings.
#
#   bash tests/scripts/consumer_test.sh [build-dir]
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() { echo "consumer test: $*" >&2; exit 1; }

prefix="$root/prefix"
for component in library development; do
  cmake --install "$build" --prefix "$prefix" --component "$component" > /dev/null
done
pc=$(find "$prefix" -name velmora.pc)
[ -n "$pc" ] || fail "no velmora.pc installed"
libdir=$(dirname "$(dirname "$pc")")
cp -R "$source/examples" "$root/examples"
cd "$root"

# The C++ example through the CMake package, once with each library.
for library in velmora velmora_static; do
  cmake -S examples/cpp -B "cpp-$library" -DCMAKE_PREFIX_PATH="$prefix" -DVELMORA_LIBRARY="$library" \
    -DCMAKE_BUILD_TYPE=Release > "cpp-$library.log" 2>&1 || { cat "cpp-$library.log"; fail "cmake $library"; }
  cmake --build "cpp-$library" >> "cpp-$library.log" 2>&1 || { cat "cpp-$library.log"; fail "build $library"; }
done
if readelf -dW cpp-velmora_static/convert_cpp | grep -q 'libvelmora'; then fail "the static example needs the shared library"; fi
readelf -dW cpp-velmora/convert_cpp | grep -q 'libvelmora\.so\.1' || fail "the shared example does not load libvelmora.so.1"

# The C example from a project of C alone through the CMake package, with the static library,
# which brings the C++ runtime it needs.
cmake -S examples/c -B c-cmake -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release > c-cmake.log 2>&1 \
  && cmake --build c-cmake >> c-cmake.log 2>&1 || { cat c-cmake.log; fail "the C project with Velmora::velmora_static"; }
if readelf -dW c-cmake/convert_c | grep -q 'libvelmora'; then fail "the C project's program needs the shared library"; fi

# The C example through pkg-config, as its comment says.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046 # the flags are words
cc -std=c99 -Wall -Wextra -pedantic -Werror examples/c/convert.c $(pkg-config --cflags --libs velmora) -o convert_c
# and static, with the flags of a static link alone
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror examples/c/convert.c $(pkg-config --static --cflags velmora) \
  "$libdir/libvelmora.a" $(pkg-config --static --libs-only-other --libs-only-l velmora | sed 's/-lvelmora//') -o convert_c_static
if readelf -dW convert_c_static | grep -q 'libvelmora'; then fail "the static C program needs the shared library"; fi
# The paths it gives are canonical: no ".." in them.
[[ "$(pkg-config --cflags --libs velmora)" != *..* ]] || fail "velmora.pc: $(pkg-config --cflags --libs velmora)"

# A program with names of its own that the library has inside, in C++, links the static
# library: none of its inner names is visible.
cat > clash.cpp <<'EOF'
#include <velmora/velmora.hpp>
#include <cstdint>
namespace models {
struct Md2Header {};
Md2Header load_md2_header(const std::uint8_t*) { return {}; }
std::int32_t md2_framesize(int) { return 7; }
}  // namespace models
int main() { return velmora::version().empty() + models::md2_framesize(0) - 7; }
EOF
c++ -std=c++17 -DVELMORA_STATIC -I"$prefix/include" clash.cpp "$libdir/libvelmora.a" -o clash 2> clash.log \
  || { cat clash.log; fail "a program with a models::load_md2_header of its own does not link the static library"; }
./clash || fail "the program with names of its own"

[ "$(pkg-config --modversion velmora)" = "$(awk '/^project/ {print $3; exit}' "$source/CMakeLists.txt")" ] \
  || fail "velmora.pc: version $(pkg-config --modversion velmora)"

# The models: the shipped example, and models of both versions that break rules of the loaders.
mkdir models
cp "$source/examples/beacon.dkm" models/beacon.dkm
"$build/model_maker" models/large.dkm --version 1 --frames 300 --vertices 2100 --triangles 5000 --texcoords 900 \
  --commands 12 --command-vertices 40 --seed 3 > /dev/null
"$build/model_maker" models/shuffled.dkm --version 2 --frames 30 --vertices 200 --triangles 300 --texcoords 2 \
  --commands 3 --command-vertices 9 --shuffled --seed 9 > /dev/null

checked=0
for model in models/*.dkm; do
  name=$(basename "$model" .dkm)
  mkdir "program-$name"
  cp "$model" "program-$name/$name.dkm"
  (cd "program-$name" && "$build/Velmora" "$name.dkm" < /dev/null > out.txt 2> err.txt) || fail "the program on $name"
  # the program's warnings, as the examples print them
  sed -n "s/^Velmora: warning: $name\.md2: /warning: /p" "program-$name/err.txt" > "program-$name/warnings.txt"
  for example in cpp-velmora cpp-velmora_static c c-cmake c-static python python-stream; do
    case $example in
      cpp-*) run=("$example/convert_cpp") ;;
      c) run=(env LD_LIBRARY_PATH="$libdir" ./convert_c) ;;
      c-cmake) run=(c-cmake/convert_c) ;;
      c-static) run=(./convert_c_static) ;;
      python) run=(python3 examples/python/convert.py) ;;
      python-stream) run=(python3 examples/python/convert.py --stream) ;;
    esac
    arguments=("$model" "$example-$name.md2" "$name.pcx")
    [[ "$example" = python* ]] && arguments+=("$libdir/libvelmora.so.1")
    "${run[@]}" "${arguments[@]}" 2> "$example-$name.err" || { cat "$example-$name.err"; fail "$example on $name"; }
    cmp "$example-$name.md2" "program-$name/$name.md2" || fail "$example on $name: not the program's bytes"
    diff "$example-$name.err" "program-$name/warnings.txt" || fail "$example on $name: not the program's warnings"
    checked=$((checked + 1))
  done
done
[ -s program-large/warnings.txt ] || fail "the large model was meant to break a rule"

# A Python callback that raises ends the conversion with its own exception, at every call.
python3 - "$libdir/libvelmora.so.1" models/large.dkm <<'EOF' || fail "the Python example's callbacks that raise"
import sys
sys.path.insert(0, "examples/python")
import convert
lib = convert.load(sys.argv[1])
dkm = open(sys.argv[2], "rb").read()
calls = {"read": 0, "write": 0}
def counted(kind, fail_at):
    def call(*arguments):
        calls[kind] += 1
        if calls[kind] == fail_at:
            raise OSError("the %s callback's failure at call %d" % (kind, fail_at))
        return dkm[arguments[0]:arguments[0] + arguments[1]] if kind == "read" else None
    return call
convert.convert_stream(lib, counted("read", 0), len(dkm), counted("write", 0), b"large.pcx")
reads, writes = calls["read"], calls["write"]
for kind, total in (("read", reads), ("write", writes)):
    for at in range(1, total + 1):
        calls.update(read=0, write=0)
        try:
            convert.convert_stream(lib, counted("read", at if kind == "read" else 0), len(dkm),
                                   counted("write", at if kind == "write" else 0), b"large.pcx")
        except OSError as e:
            assert str(e) == "the %s callback's failure at call %d" % (kind, at), e
        else:
            raise AssertionError("no exception from the %s at call %d" % (kind, at))
print("%d reads and %d writes, each raising once, each raised again" % (reads, writes))
EOF
echo "consumer test passed: $checked conversions by the examples, each the program's"

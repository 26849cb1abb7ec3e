#!/usr/bin/env bash
# The public headers as other programs compile them, every warning an error: velmora.h as C89,
# C99, C11 and C17, and as C++11, 14, 17 and 20 with and without exceptions and RTTI (as game
# engines build), C alone in each; velmora.hpp as C++17 and 20. Each program calls what it
# includes, so that a declaration that does not link shows too.
#
#   bash tests/scripts/header_test.sh INCLUDE-DIR LIBRARY    (CC, CXX: the compilers, cc and c++ if unset)
set -euo pipefail
include=$1
library=$2
cc=${CC:-cc}
cxx=${CXX:-c++}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
warnings=(-Wall -Wextra -pedantic -Werror -Wstrict-prototypes -Wmissing-prototypes)
cxx_warnings=(-Wall -Wextra -pedantic -Werror -Wold-style-cast -Wzero-as-null-pointer-constant)

cat > "$root/c.c" <<'EOF'
#include <velmora/velmora.h>
#ifdef __cplusplus
#include <cstdio>
#else
#include <stdio.h>
#endif
int main(void) {
    char name[16];
    velmora_context* context = velmora_create_context();
    size_t length = velmora_default_skin_name("ogre.dkm", name, sizeof name);
    printf("%s %u %s\n", velmora_version_string(), velmora_version_number(), name);
    velmora_free_context(context);
    return length != 8 || velmora_status_message(VELMORA_ERROR_BUFFER_TOO_SMALL)[0] == '\0';
}
EOF
cp "$root/c.c" "$root/cxx.cpp"
cat > "$root/layer.cpp" <<'EOF'
#include <velmora/velmora.hpp>
#include <iostream>
int main() {
    velmora::Context context;
    std::cout << velmora::version() << ' ' << velmora::default_skin_name("ogre.dkm") << '\n';
    return 0;
}
EOF

# compiles NAME COMMAND...: the command builds and links, and the program runs.
compiles() {
  local name=$1
  shift
  if ! "$@" -I"$include" -o "$root/program" "$library" > "$root/log" 2>&1; then
    echo "header test: $name:" >&2
    cat "$root/log" >&2
    failed=1
    return
  fi
  LD_LIBRARY_PATH=$(dirname "$library") "$root/program" > /dev/null || { echo "header test: $name: the program failed" >&2; failed=1; }
}

for standard in c89 c99 c11 c17; do
  compiles "$standard" "$cc" -std="$standard" "${warnings[@]}" "$root/c.c"
done
for standard in c++11 c++14 c++17 c++20; do
  for features in "" "-fno-exceptions" "-fno-rtti" "-fno-exceptions -fno-rtti"; do
    # shellcheck disable=SC2086 # the features are words
    compiles "$standard $features" "$cxx" -std="$standard" $features "${cxx_warnings[@]}" "$root/cxx.cpp"
  done
done
for standard in c++17 c++20; do
  compiles "velmora.hpp as $standard" "$cxx" -std="$standard" -Wall -Wextra -pedantic -Werror "$root/layer.cpp"
done
# The C header alone is small: what a program of the C interface pulls in is that of its C
# library's stddef.h and stdint.h, none of the C++ library.
lines=$(printf '#include <velmora/velmora.h>\n' | "$cxx" -std=c++17 -x c++ -E -I"$include" - | wc -l)
[ "$lines" -lt 2000 ] || { echo "header test: velmora.h is $lines preprocessed lines in C++" >&2; failed=1; }
[ "$failed" = 0 ] || exit 1
echo "header test passed: velmora.h as C89 to C17 and C++11 to C++20 with and without exceptions and RTTI ($lines lines in C++), velmora.hpp as C++17 and C++20"

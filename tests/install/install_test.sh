#!/bin/sh
# install_test.sh BUILD_DIR HOST_C EXTRA_CFLAGS
set -eu
build=$1 src=$2 extra=$3
prefix=$(mktemp -d /tmp/krtinfo_install_XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(ls -d "$prefix"/lib*/pkgconfig | head -1)
export PKG_CONFIG_PATH=$lib
# The library carries a versioned SONAME and its dependencies next to it.
so=$(ls "$prefix"/lib*/libKRTinfo_reflection.so.1)
readelf -d "$so" | grep -q 'SONAME.*libKRTinfo_reflection.so.1'
test -f "$prefix/share/man/man1/krtinfo.1"
test -f "$prefix/include/KRTinfo.h"
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Wextra -Werror $extra -o "$prefix/host" "$src" $(pkg-config --cflags --libs krtinfo)
out=$("$prefix/host")
test "$out" = "catalogue ok"
"$prefix/bin/krtinfo" --version | grep -q '^krtinfo '
echo "install: ok"

#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then builds and runs two
# consumers against the installed files only: a C99 program through
# pkg-config and a CMake project through find_package(alg_algorithm).
set -euo pipefail
build=$1 consumer=$2 cc=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" > "$tmp/install.log"
libdir=$(dirname "$(find "$tmp/prefix" -name 'libalg_algorithm.so' | head -n1)")
test -f "$tmp/prefix/include/alg_algorithm.h"
test -f "$tmp/prefix/include/alg_engine.h"
test -f "$tmp/prefix/include/alg_extras.h"
test -f "$libdir/pkgconfig/alg_algorithm.pc"
test -f "$libdir/cmake/alg_algorithm/alg_algorithmConfig.cmake"
readelf -d "$libdir/libalg_algorithm.so" | grep -q 'SONAME.*libalg_algorithm.so.1'

# C99, strict, through pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs alg_algorithm)
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$consumer/consumer.c" $flags -o "$tmp/consumer_c"
LD_LIBRARY_PATH="$libdir" "$tmp/consumer_c"

# CMake package.
cmake -S "$consumer" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$tmp/prefix" > "$tmp/cfg.log"
cmake --build "$tmp/cmake-build" > "$tmp/build.log"
LD_LIBRARY_PATH="$libdir" "$tmp/cmake-build/consumer"

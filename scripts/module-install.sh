#!/bin/sh
# module-install.sh: the module-only build as a firmware's package makes it. Configures
# build-module/ with ZQMAP_MODULE_ONLY (GoogleTest and Google Benchmark refused, so that needing
# either fails), builds it, runs the face's checks, installs into a temporary prefix and checks
# the installed files: libzqmap.so without RUNPATH or RPATH, the headers of include/zqmap, and
# zqmap.pc, whose flags compile a C file that includes every header.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "module-install.sh: $*" >&2; exit 1; }

mkdir -p build-module
cmake -S . -B build-module -DZQMAP_MODULE_ONLY=ON -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    >build-module/configure.log 2>&1 || { cat build-module/configure.log >&2; fail "configure failed"; }
cmake --build build-module -j "$jobs" >/dev/null
ctest --test-dir build-module --output-on-failure
cmake --install build-module >/dev/null

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build-module/CMakeCache.txt)
lib=$prefix/$libdir/libzqmap.so
[ -f "$lib" ] || fail "no $lib"
if readelf -d "$lib" | grep -E 'RUNPATH|RPATH'; then
    fail "the installed $lib keeps a run path"
fi
for h in include/zqmap/*.h; do
    cmp -s "$h" "$prefix/$h" || fail "$prefix/$h differs from $h or is missing"
done
pc=$prefix/$libdir/pkgconfig/zqmap.pc
[ -f "$pc" ] || fail "no $pc"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
version=$(pkg-config --modversion zqmap)
want=$(sed -n 's/^project(zqmap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$want" ] || fail "zqmap.pc gives version '$version', CMakeLists.txt $want"
libs=$(pkg-config --libs zqmap | sed 's/ *$//')
[ "$libs" = "-L$prefix/$libdir -lzqmap" ] || fail "pkg-config --libs zqmap: $libs"
src=$prefix/all_headers.c
for h in include/zqmap/*.h; do echo "#include <zqmap/${h##*/}>"; done >"$src"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -fsyntax-only $(pkg-config --cflags zqmap) "$src" ||
    fail "the installed headers do not compile with pkg-config's flags"
echo "module-install.sh: installed $lib (no run path), $(ls include/zqmap | wc -l) headers and zqmap.pc $version"

#!/bin/sh
# router_size.sh [ARCH]: builds libzqmap.so as a firmware ships it (MinSizeRel, the module alone)
# and prints its size stripped with the target's strip. Without ARCH for this machine, in
# build-router/; with ARCH (mipsel, armhf, s390x: see scripts/cross.sh, which installs the cross
# compiler and lays out the target's libraries) cross-built in build-router-ARCH/.
# Extra CMake arguments go in ROUTER_CMAKE_ARGS, e.g.
# ROUTER_CMAKE_ARGS=-DCMAKE_SHARED_LINKER_FLAGS=-Wl,-z,pack-relative-relocs.
set -eu
cd "$(dirname "$0")/.."
arch=${1:-}
# Each run configures afresh, so that ROUTER_CMAKE_ARGS of an earlier run do not linger in the
# cache (the OpenWrt libraries built at configure time are kept).
clear_cache() { rm -f "$1/CMakeCache.txt"; }
if [ -n "$arch" ]; then
    ./scripts/cross.sh --sysroot "$arch"
    build=build-router-$arch
    clear_cache "$build"
    # shellcheck disable=SC2086
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=MinSizeRel -DZQMAP_MODULE_ONLY=ON \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/cross/$arch.cmake" -DZQMAP_SYSROOT="$PWD/build-$arch/sysroot" \
        ${ROUTER_CMAKE_ARGS:-} >/dev/null
else
    arch=$(uname -m)
    build=build-router
    clear_cache "$build"
    # shellcheck disable=SC2086
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=MinSizeRel -DZQMAP_MODULE_ONLY=ON ${ROUTER_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 4)}" --target zqmap >/dev/null
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
"${strip:-strip}" -o "$build/libzqmap.stripped.so" "$build/src/libzqmap.so"
bytes=$(stat -c %s "$build/libzqmap.stripped.so")
echo "libzqmap.so ($arch, MinSizeRel, stripped): $bytes bytes ($(( (bytes + 1023) / 1024 )) KiB)"

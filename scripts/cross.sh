#!/bin/sh
# cross.sh [--tests|--sysroot] [--no-install] ARCH: cross-builds libzqmap.so for the Debian architecture
# ARCH (mipsel: a MIPS32 router's CPU; armhf; s390x, big-endian) with Debian's cross compiler,
# in build-ARCH/ (cmake/cross/ARCH.cmake is the toolchain file).
#
# The target's json-c, cJSON, OpenSSL, wolfSSL and Lua 5.1 (with --tests also GoogleTest) are
# downloaded with apt-get and unpacked into build-ARCH/sysroot, never installed into this machine
# (their -dev packages cannot be installed beside this machine's own); OpenWrt's libubox, ubus and
# uci are built for the target into build-ARCH/openwrt/prefix.
#
# Without --tests: the module alone (ZQMAP_MODULE_ONLY) and the checks of its face for the
# target: abi.exports (with the target's nm) and abi.layout.target (the records' layout as the
# target's compiler lays them out). --tests: the whole tree, and every test under qemu-user
# (ctest runs the target's programs through cmake/cross/debian.cmake's emulator); that takes long.
#
# First it runs ./scripts/install-deps.sh --cross ARCH (with --tests also --qemu): the cross
# compiler, and ARCH added to dpkg's architectures, which changes this machine's apt state (its
# package lists then hold ARCH's packages too; nothing of ARCH is installed). Installing the cross
# compiler removes g++-multilib; see install-deps.sh. --no-install skips that step. --sysroot
# only installs and lays out build-ARCH/sysroot (bench/router_size.sh ARCH uses it).
set -eu
cd "$(dirname "$0")/.."
tests="" install=1 only_sysroot=""
while [ $# -gt 1 ]; do
    case "$1" in
        --tests) tests=1 ;;
        --no-install) install="" ;;
        --sysroot) only_sysroot=1 ;;
        *) break ;;
    esac
    shift
done
[ $# -eq 1 ] || { echo "usage: $0 [--tests|--sysroot] [--no-install] mipsel|armhf|s390x" >&2; exit 2; }
arch=$1
case "$arch" in
    mipsel) triplet=mipsel-linux-gnu ;;
    armhf) triplet=arm-linux-gnueabihf ;;
    s390x) triplet=s390x-linux-gnu ;;
    *) echo "usage: $0 [--tests|--sysroot] [--no-install] mipsel|armhf|s390x" >&2; exit 2 ;;
esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
if [ -n "$install" ]; then
    ./scripts/install-deps.sh --cross "$arch" ${tests:+--qemu}
fi

build=$PWD/build-$arch
sysroot=$build/sysroot
debs=$build/debs
pkgs="libjson-c-dev libjson-c5 libcjson-dev libcjson1 libssl-dev libssl3
libwolfssl-dev libwolfssl35 liblua5.1-0-dev liblua5.1-0"
[ -n "$tests" ] && pkgs="$pkgs libgtest-dev"

# The target's packages: downloaded once, unpacked again whenever the set changed.
mkdir -p "$debs"
need=""
for p in $pkgs; do
    set -- "$debs/${p}"_*_"$arch".deb
    [ -e "$1" ] || need="$need $p:$arch"
done
if [ -n "$need" ]; then
    echo "cross.sh: downloading the target's packages:$need"
    # shellcheck disable=SC2086
    (cd "$debs" && apt-get download -q $need) || {
        echo "cross.sh: apt-get download failed; is $arch one of dpkg's architectures with fresh" \
             "package lists (./scripts/install-deps.sh --cross $arch)?" >&2
        exit 1
    }
fi
list=$(cd "$debs" && for p in $pkgs; do ls "${p}"_*_"$arch".deb | sort -V | tail -n 1; done)
if [ ! -e "$sysroot/.debs" ] || [ "$(cat "$sysroot/.debs")" != "$list" ]; then
    rm -rf "$sysroot"
    mkdir -p "$sysroot"
    for d in $list; do
        dpkg-deb -x "$debs/$d" "$sysroot"
    done
    echo "$list" >"$sysroot/.debs"
fi
[ -n "$only_sysroot" ] && exit 0

if [ -n "$tests" ]; then
    what="-DZQMAP_MODULE_ONLY=OFF"
else
    what="-DZQMAP_MODULE_ONLY=ON"
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/cross/$arch.cmake" \
    -DZQMAP_SYSROOT="$sysroot" -DZQMAP_BENCH=OFF "$what" >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    exit 1
}
if [ -n "$tests" ]; then
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
else
    cmake --build "$build" -j "$jobs"
    echo "cross.sh: $build/src/libzqmap.so:$("$triplet-readelf" -h "$build/src/libzqmap.so" |
        sed -n 's/^ *\(Class\|Data\|Machine\): *\(.*\)/ \2;/p' | tr -d '\n')"
    ctest --test-dir "$build" --output-on-failure -R '^abi\.'
fi

#!/bin/sh
# Installs with apt-get whatever the build and the tests need and this machine lacks;
# --clang also clang, which the fuzz and clang builds need.
# --cross ARCH (mipsel, armhf or s390x) instead installs what a cross build for that Debian
# architecture needs (scripts/cross.sh): Debian's cross compiler, and ARCH added to dpkg's
# architectures so that apt-get can download the target's libraries (they are unpacked into the
# build folder, never installed); --qemu with it also qemu-user-static, to run the target's tests.
# Debian's cross compilers and g++-multilib cannot be installed together: the compilers remove it,
# and with a 32-bit cross compiler installed the native build checks the 32-bit layout with that
# compiler instead of -m32 (so g++-multilib is then not asked for again).
set -eu
PKGS="build-essential cmake pkg-config g++-multilib binutils
libjson-c-dev libcjson-dev libssl-dev libwolfssl-dev liblua5.1-0-dev lua5.1
googletest libgtest-dev libbenchmark-dev iproute2 tshark"
cross="" qemu=""
usage() { echo "usage: $0 [--clang] | --cross mipsel|armhf|s390x [--qemu]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --clang) PKGS="$PKGS clang libclang-rt-14-dev" ;;
        --cross) [ $# -ge 2 ] || usage; cross=$2; shift ;;
        --qemu) qemu=1 ;;
        *) usage ;;
    esac
    shift
done
installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
add_arch=""
if [ -n "$cross" ]; then
    case "$cross" in
        mipsel) triplet=mipsel-linux-gnu ;;
        armhf) triplet=arm-linux-gnueabihf ;;
        s390x) triplet=s390x-linux-gnu ;;
        *) usage ;;
    esac
    PKGS="cmake pkg-config make g++-$triplet"
    [ -n "$qemu" ] && PKGS="$PKGS qemu-user-static"
    if ! dpkg --print-foreign-architectures | grep -qx "$cross"; then
        add_arch=$cross
    fi
elif [ -n "$qemu" ]; then
    usage
fi
missing=""
for p in $PKGS; do
    # A 32-bit cross compiler checks the 32-bit layout in its place (see above).
    if [ "$p" = g++-multilib ] && { installed g++-mipsel-linux-gnu || installed g++-arm-linux-gnueabihf; }; then
        continue
    fi
    if ! installed "$p"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && [ -z "$add_arch" ] && exit 0
[ -n "$missing" ] && echo "installing:$missing"
[ -n "$add_arch" ] && echo "adding the architecture $add_arch to dpkg (for the target's libraries)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps.sh: this user cannot install packages (no sudo); as root, run:" >&2
        if [ -n "$add_arch" ]; then
            echo "    dpkg --add-architecture $add_arch && apt-get update && apt-get install -y --no-install-recommends$missing" >&2
        else
            echo "    apt-get update && apt-get install -y --no-install-recommends$missing" >&2
        fi
        exit 1
    fi
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
[ -n "$add_arch" ] && $SUDO dpkg --add-architecture "$add_arch"
# tshark asks whether non-root users may capture; answer no instead of waiting.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
# Another install holding the package manager's lock is waited for, not an error.
LOCK_WAIT="-o DPkg::Lock::Timeout=600"
tries=0
until $SUDO apt-get $LOCK_WAIT update -q; do
    tries=$((tries + 1))
    [ "$tries" -ge 60 ] && exit 1
    echo "apt-get update failed (another install running?): trying again in 10 s"
    sleep 10
done
[ -z "$missing" ] && exit 0
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get $LOCK_WAIT install -y -q --no-install-recommends $missing

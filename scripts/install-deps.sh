#!/bin/sh
# Installs with apt-get whatever the build and the tests need and this machine lacks;
# --clang also clang, which the fuzz and clang builds need.
set -eu
PKGS="build-essential cmake pkg-config g++-multilib binutils
libjson-c-dev libcjson-dev libssl-dev libwolfssl-dev liblua5.1-0-dev lua5.1
googletest libgtest-dev libbenchmark-dev iproute2 tshark"
case "${1:-}" in
    --clang) PKGS="$PKGS clang libclang-rt-14-dev" ;;
    "") ;;
    *) echo "usage: $0 [--clang]" >&2; exit 2 ;;
esac
missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps.sh: this user cannot install packages (no sudo); as root, run:" >&2
        echo "    apt-get update && apt-get install -y --no-install-recommends$missing" >&2
        exit 1
    fi
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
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
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get $LOCK_WAIT install -y -q --no-install-recommends $missing

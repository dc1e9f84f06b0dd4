#!/bin/sh
# Installs with apt-get whatever the build and the tests need and this machine lacks.
set -eu
PKGS="build-essential cmake pkg-config g++-multilib binutils
libjson-c-dev libcjson-dev libssl-dev libwolfssl-dev liblua5.1-0-dev lua5.1
googletest libgtest-dev libbenchmark-dev iproute2 tshark"
missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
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

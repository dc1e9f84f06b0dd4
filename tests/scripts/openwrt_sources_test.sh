#!/bin/sh
# Configuring without OpenWrt's sources and without a way to clone them stops with a message
# that names the folder looked in and both ways to mend it, never an empty folder in a path.
set -eu
src=$1
cmake=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/empty"
run() {
    # No protocol may clone: the configure must not reach the network.
    GIT_ALLOW_PROTOCOL=none "$cmake" -S "$src" -B "$tmp/build-$1" -DZQMAP_MODULE_ONLY=ON "$2" >"$tmp/out-$1" 2>&1 && {
        echo "$1: configured without the sources"; exit 1; }
    tr -s ' \n' ' ' <"$tmp/out-$1"
}
# A folder given that holds no snapshot.
out=$(run given "-DZQMAP_OPENWRT_SRC=$tmp/empty")
case "$out" in *"libubox-1aa36ee.tar.gz is not in $tmp/empty"*"ZQMAP_OPENWRT_SRC"*) ;;
    *) echo "given: the folder is not named: $out"; exit 1 ;; esac
# None given: the default folder is named, and the setting that replaces it.
out=$(run none "-DZQMAP_OPENWRT_SRC=")
case "$out" in *"shared/third_party/openwrt"*"ZQMAP_OPENWRT_SRC is not set"*"ZQMAP_OPENWRT_SRC"*) ;;
    *) echo "none: the folder is not named: $out"; exit 1 ;; esac
case "$out" in *" /libubox-"*) echo "none: an empty folder in a path: $out"; exit 1 ;; esac
echo ok

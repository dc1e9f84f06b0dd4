#!/bin/sh
# build.sh [plain|asan]: configures and builds into build/ or build-asan/.
set -eu
cd "$(dirname "$0")/.."
kind=${1:-plain}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
case "$kind" in
    plain) cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
           cmake --build build -j "$jobs" ;;
    asan)  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZQMAP_SANITIZE=ON -DZQMAP_BENCH=OFF >/dev/null
           cmake --build build-asan -j "$jobs" ;;
    *) echo "usage: $0 [plain|asan]" >&2; exit 2 ;;
esac

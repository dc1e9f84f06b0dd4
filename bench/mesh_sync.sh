#!/bin/sh
# mesh_sync.sh [ARGS...]: builds the plain tree and runs the mesh sync benchmark
# (default 8, 16, 32 and 64 agents); ARGS go to zqmap_sync_bench.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 4)" --target zqmap_sync_bench >/dev/null
exec build/bench/zqmap_sync_bench "$@"

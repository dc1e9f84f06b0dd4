#!/bin/sh
# router_size.sh: builds libzqmap.so as a firmware ships it (MinSizeRel) in build-router/
# and prints its stripped size.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-router -DCMAKE_BUILD_TYPE=MinSizeRel -DZQMAP_BENCH=OFF >/dev/null
cmake --build build-router -j "${JOBS:-$(nproc 2>/dev/null || echo 4)}" --target zqmap >/dev/null
strip -o build-router/libzqmap.stripped.so build-router/src/libzqmap.so
bytes=$(stat -c %s build-router/libzqmap.stripped.so)
echo "libzqmap.so (MinSizeRel, stripped): $bytes bytes ($(( (bytes + 1023) / 1024 )) KiB)"

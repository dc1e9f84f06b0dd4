#!/bin/sh
# build-kinds.sh: builds the README's other build types, so that none breaks unseen:
# Release in build-rel/ and MinSizeRel (the firmware's) in build-minsize/, both whole
# and with warnings as errors. Their tests are not run here.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
for kind in Release:build-rel MinSizeRel:build-minsize; do
    type=${kind%%:*}
    dir=${kind#*:}
    echo "build-kinds.sh: $type in $dir/"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
done

#!/bin/sh
# Installs what is missing, builds, and runs the main job: zqmap-sim.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh plain
exec ./build/apps/zqmap-sim/zqmap-sim "$@"

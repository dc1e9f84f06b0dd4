#!/bin/sh
# Installs what is missing, builds, and runs every test: plain, then under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
./scripts/build.sh plain
ctest --test-dir build --output-on-failure -j "$jobs"
./scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
./scripts/run-whole.sh build build-asan  # each unit and platform binary whole, shuffled, /tmp untouched
./scripts/build-kinds.sh
./scripts/module-install.sh && ./scripts/cross.sh mipsel
echo "all tests passed (plain and sanitizers)"

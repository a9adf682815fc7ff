#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite twice: a normal build
# in build/ and one with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/. Fails on any failing test or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

echo "== build (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== tests (build/)"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

echo "== build with sanitizers (build-asan/)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKRX_SANITIZE=ON -DKRX_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests with sanitizers (build-asan/)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

echo "== fuzz targets, short seeded runs (build-fuzz/)"
scripts/fuzz.sh

echo "== Windows build and its tests under wine (build-win/)"
scripts/test-windows.sh

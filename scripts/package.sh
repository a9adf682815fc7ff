#!/usr/bin/env bash
# Builds build/ and writes its Debian packages into build/debs/: libkrx1 (the shared
# library), libkrx-dev (header, pkg-config, CMake package, reference), krx-tools (krx,
# krx-phonesim), krx-contrast-adjust (the window program) and python3-krx.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
rm -rf build/debs
packaging/debian/build-debs.sh build build/debs

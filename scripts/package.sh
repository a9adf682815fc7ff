#!/usr/bin/env bash
# Builds build/ and writes the Debian package build/krx_<version>_amd64.deb: the
# library with its header and pkg-config file, contrast-adjust and krx-phonesim,
# the panel file, the menu entry with its icon, the man pages.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && cpack -G DEB --config CPackConfig.cmake >/dev/null)
ls build/krx_*_*.deb

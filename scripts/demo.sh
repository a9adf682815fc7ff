#!/usr/bin/env bash
# Installs what is missing, builds, and pings the built-in virtual phone through
# the shared library.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
KRX_COM1="${KRX_COM1:-sim:}" python3 scripts/ping.py --port 1 --count 3

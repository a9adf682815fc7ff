#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and writes the
# installer build-win/krx-<version>-x64.msi with Debian's wixl, and beside it
# krx-<version>-x64-debug.zip with the debug files of the shipped binaries.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh

out=${KRX_WIN_BUILD:-build-win}
echo "== installer ($out/)"
cmake --build "$out" --target krx_windows_package
ls "$out"/krx-*-x64.msi "$out"/krx-*-x64-debug.zip

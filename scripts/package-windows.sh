#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and writes the
# installers with Debian's wixl: build-win/krx-<version>-x64.msi and
# build-win32/krx-<version>-x86.msi, each with krx-<version>-<arch>-debug.zip beside
# it, the debug files of its shipped binaries.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh

for out in "${KRX_WIN_BUILD:-build-win}:x64" "${KRX_WIN32_BUILD:-build-win32}:x86"; do
  arch=${out##*:}
  out=${out%:*}
  echo "== installer ($out/, $arch)"
  cmake --build "$out" --target krx_windows_package
  ls "$out"/krx-*-"$arch".msi "$out"/krx-*-"$arch"-debug.zip
done

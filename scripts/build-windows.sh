#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's mingw-w64, twice: 64-bit (x64) into
# build-win/ and 32-bit (x86) into build-win32/: bin/krx.dll, bin/contrast-adjust.exe,
# bin/krx.exe (the service tool, over krx.dll), bin/krx-phonesim.exe and the test
# suites, the C and C++ run-time linked in; the shipped binaries stripped, with
# FILE.debug beside them; lib/krx.def with the import libraries lib/krx.lib (MSVC)
# and lib/libkrx.dll.a (mingw). Checks that each DLL exports exactly the C interface
# of include/krx/krx.h.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

# build DIR TOOLCHAIN TRIPLET
build() {
  local out=$1 toolchain=$2 triplet=$3 f extra
  echo "== build for Windows ($out/, $triplet)"
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain" -DKRX_BENCH=OFF >/dev/null
  cmake --build "$out" -j "$jobs"

  echo "== exports of $out/bin/krx.dll"
  # Exactly the declarations of krx.h, both ways (the CTest test library_exports).
  ctest --test-dir "$out" -R '^library_exports$' -V >"$out/exports.log" ||
    { cat "$out/exports.log" >&2; exit 1; }
  grep -o 'krx.dll exports .*' "$out/exports.log"

  # Nothing but krx.dll and the system's own DLLs may be needed at run time.
  for f in "$out"/bin/*.exe "$out"/bin/*.com "$out"/bin/*.dll; do
    [ -e "$f" ] || continue
    extra=$("$triplet-objdump" -p "$f" | awk '/DLL Name:/ {print tolower($3)}' |
      grep -vE '^(krx|kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|ole32|winmm|ws2_32|setupapi|msvcrt|api-ms-win-.*)\.dll$' || true)
    if [ -n "$extra" ]; then
      echo "$f needs" $extra >&2
      exit 1
    fi
  done
}

build "${KRX_WIN_BUILD:-build-win}" mingw-w64-x86_64.cmake x86_64-w64-mingw32
build "${KRX_WIN32_BUILD:-build-win32}" mingw-w64-i686.cmake i686-w64-mingw32

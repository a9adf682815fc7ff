#!/usr/bin/env bash
# Cross-builds the Windows programs into build-win/ with Debian's mingw-w64:
# bin/krx.dll, bin/contrast-adjust.exe, bin/krx.exe (the service tool, over krx.dll),
# bin/krx-phonesim.exe and the test suites, the C and C++ run-time linked in; the
# shipped three (krx.dll, contrast-adjust.exe, krx.exe) stripped, with FILE.debug
# beside them; lib/krx.def with the import
# libraries lib/krx.lib (MSVC) and lib/libkrx.dll.a (mingw). Checks that the DLL
# exports exactly the C interface of include/krx/krx.h.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

out=${KRX_WIN_BUILD:-build-win}
jobs=$(nproc 2>/dev/null || echo 2)

echo "== build for Windows ($out/)"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DKRX_BENCH=OFF >/dev/null
cmake --build "$out" -j "$jobs"

echo "== exports of $out/bin/krx.dll"
# Exactly the declarations of krx.h, both ways (the CTest test library_exports).
ctest --test-dir "$out" -R '^library_exports$' -V >"$out/exports.log" ||
  { cat "$out/exports.log" >&2; exit 1; }
grep -o 'krx.dll exports .*' "$out/exports.log"

# Nothing but krx.dll and the system's own DLLs may be needed at run time.
for f in "$out"/bin/*.exe "$out"/bin/*.dll; do
  extra=$(x86_64-w64-mingw32-objdump -p "$f" | awk '/DLL Name:/ {print tolower($3)}' |
    grep -vE '^(krx|kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|ole32|winmm|ws2_32|msvcrt|api-ms-win-.*)\.dll$' || true)
  if [ -n "$extra" ]; then
    echo "$f needs" $extra >&2
    exit 1
  fi
done

#!/usr/bin/env bash
# A customer's CMake project (tests/install/consumer/) built over the library and run
# against sim:.
#   cmake_consumer_test.sh installed BUILD_DIR    the libkrx1 and libkrx-dev components
#       of BUILD_DIR installed into a scratch prefix, found there with find_package(krx)
#       (and refused as another major version)
#   cmake_consumer_test.sh subproject SOURCE_DIR  the source tree taken in with
#       add_subdirectory: the library alone is built, with the project's own compile
#       options on its own targets only, and none of the other parts' dependencies
#       (FLTK, X11, doxygen, GoogleTest, ...) looked for
set -euo pipefail
mode=$1 tree=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/krx-consumer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
jobs=4

# configure NAME ARGS...: the consumer configured in $scratch/NAME.
configure() {
  local name=$1; shift
  cmake -S "$here/consumer" -B "$scratch/$name" -G Ninja "$@" >"$scratch/$name.log" 2>&1
}
# run_client NAME: the client of $scratch/NAME pings the virtual phone.
run_client() {
  local out
  out=$(KRX_COM1=sim: "$scratch/$1/krx_client") || fail "$1: the client: $out"
  [ "$out" = "ping 1 close 1" ] || fail "$1: the client printed '$out'"
}

case $mode in
installed)
  prefix=$scratch/prefix
  for component in libkrx1 libkrx-dev; do
    cmake --install "$tree" --prefix "$prefix" --component "$component" >/dev/null
  done
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
  major=${version%%.*}
  echo "== find_package(krx $version) in $prefix"
  configure found -DCMAKE_PREFIX_PATH="$prefix" -DKRX_WANTED_VERSION="$version" ||
    fail "configure: $(cat "$scratch/found.log")"
  grep -q "^krx_DIR:PATH=$prefix/.*/cmake/krx$" "$scratch/found/CMakeCache.txt" ||
    fail "krx found elsewhere: $(grep krx_DIR "$scratch/found/CMakeCache.txt")"
  cmake --build "$scratch/found" -j "$jobs" >"$scratch/found-build.log" 2>&1 ||
    fail "build: $(cat "$scratch/found-build.log")"
  # The program runs from the prefix's library, with krx.h from the prefix's include/.
  # (grep -q on ldd's output in a pipe would end it early: pipefail fails the pipeline.)
  grep -q "libkrx.so.$major => $prefix/" <<<"$(ldd "$scratch/found/krx_client")" ||
    fail "the client loads: $(ldd "$scratch/found/krx_client" | grep krx)"
  grep -Eq -- "(-I|-isystem )$prefix/include " "$scratch/found/compile_commands.json" ||
    fail "krx.h not from the prefix: $(cat "$scratch/found/compile_commands.json")"
  run_client found
  echo "== find_package(krx $major.0) takes it, find_package(krx $((major + 1))) does not"
  configure older -DCMAKE_PREFIX_PATH="$prefix" -DKRX_WANTED_VERSION="$major.0" ||
    fail "krx $version not taken for version $major.0: $(cat "$scratch/older.log")"
  configure refused -DCMAKE_PREFIX_PATH="$prefix" -DKRX_WANTED_VERSION=$((major + 1)) &&
    fail "krx $version taken for version $((major + 1))"
  grep -q "krxConfig.cmake, version: $version" "$scratch/refused.log" ||
    fail "refused for another reason: $(cat "$scratch/refused.log")"
  ;;
subproject)
  echo "== add_subdirectory($tree)"
  configure sub -DKRX_SOURCE_DIR="$tree" || fail "configure: $(cat "$scratch/sub.log")"
  # A library-only build needs a compiler and nothing else.
  for entry in FLTK_INCLUDE_DIR FLTK_LIBRARY X11_X11_INCLUDE_PATH DOXYGEN_EXECUTABLE \
               GTest_DIR benchmark_DIR CLI11_DIR nlohmann_json_DIR KRX_DEBIAN_PYTHON3; do
    ! grep -q "^$entry:" "$scratch/sub/CMakeCache.txt" || fail "looked for $entry"
  done
  cmake --build "$scratch/sub" -j "$jobs" >"$scratch/sub-build.log" 2>&1 ||
    fail "build: $(cat "$scratch/sub-build.log")"
  [ -f "$scratch/sub/krx/lib/libkrx.so.1" ] || fail "no libkrx.so.1 in $scratch/sub/krx/lib"
  for program in contrast-adjust krx krx-phonesim; do
    [ ! -e "$scratch/sub/krx/bin/$program" ] || fail "$program built with the library"
  done
  # The library's objects have the project's warnings; the consumer's do not.
  python3 - "$scratch/sub/compile_commands.json" <<'PY' || fail "compile options leak"
import json, sys
commands = json.load(open(sys.argv[1]))
ours = [c["command"] for c in commands if c["file"].endswith("/krx_client.c")]
theirs = [c["command"] for c in commands if "/link/" in c["file"]]
assert len(ours) == 1 and theirs, (ours, len(theirs))
assert "-Wshadow" not in ours[0], ours[0]
assert all("-Wshadow" in c for c in theirs), theirs[0]
PY
  run_client sub
  ;;
*) fail "mode '$mode' is neither installed nor subproject" ;;
esac
echo "ok: $mode"

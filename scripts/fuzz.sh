#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (KRX_FUZZ) and runs each on its seed
# corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh                 a short, fixed, seeded run of every target
#   scripts/fuzz.sh --long SECONDS  each target for SECONDS, keeping what it finds
#   KRX_FUZZ_BUILD_DIR              build tree (default: build-fuzz)
#   KRX_FUZZ_RUNS                   runs per target of the short run (default 20000)
# A crash, a sanitizer report or a broken invariant fails the script; the input
# that showed it is left in the working directory as crash-* (replay it with
# build-fuzz/bin/<target> crash-...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KRX_FUZZ_BUILD_DIR:-$root/build-fuzz}
runs=${KRX_FUZZ_RUNS:-20000}
seconds=""
if [ "${1:-}" = "--long" ]; then
  seconds=${2:?"--long needs a number of seconds"}
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKRX_FUZZ=ON -DKRX_TESTS=OFF -DKRX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for prog in "$build"/bin/*_fuzz; do
  name=$(basename "$prog")
  seeds="$root/fuzz/corpus/$name"
  if [ -n "$seconds" ]; then
    # New inputs go to a scratch corpus; minimise and copy the good ones by hand.
    found="$build/corpus/$name"
    mkdir -p "$found"
    echo "== $name for ${seconds}s (new inputs in $found)"
    "$prog" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "$found" "$seeds"
  else
    # libFuzzer adds what it finds to its first corpus folder: a scratch one, so
    # that the committed seeds stay as they are.
    scratch="$build/scratch/$name"
    rm -rf "$scratch" && mkdir -p "$scratch"
    echo "== $name: $runs runs"
    start=$(date +%s)
    "$prog" -runs="$runs" -seed=1 -timeout=10 -max_len=1024 "$scratch" "$seeds" 2>"$build/$name.log" ||
      { tail -n 40 "$build/$name.log"; exit 1; }
    echo "   ok in $(( $(date +%s) - start ))s"
  fi
done

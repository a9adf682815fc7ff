#!/bin/sh
# Builds the benchmarks, runs every bench program and prints the rates, with each
# round trip's rate as a ratio to the bare pseudo-terminal loop of the same run.
#   KRX_BUILD_DIR  build tree (default: build)
#   any arguments are passed to every bench program (e.g. --benchmark_filter=Device)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KRX_BUILD_DIR:-$root/build}

cmake -S "$root" -B "$build" -G Ninja -DKRX_BENCH=ON >/dev/null
cmake --build "$build" >&2

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
found=0
for prog in "$build"/bin/*_bench; do
  [ -x "$prog" ] || continue
  found=1
  echo "running $(basename "$prog")" >&2
  "$prog" --benchmark_format=json --benchmark_out="$out/$(basename "$prog").json" \
    --benchmark_out_format=json "$@" >/dev/null
done
[ "$found" = 1 ] || { echo "no bench programs in $build/bin" >&2; exit 1; }

python3 - "$out"/*.json <<'PY'
import json, sys

# The baseline of a benchmark is the bare loop with the same argument, else the
# first bare loop of the run.
BASELINE = "BM_BareRoundTrip"

rows = []
for path in sys.argv[1:]:
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("error_occurred"):
                print(f"{b['name']}: {b.get('error_message', 'failed')}")
                continue
            if "items_per_second" in b:
                rows.append((b["name"], b["items_per_second"]))

def arg(name):
    return name.split("/", 1)[1] if "/" in name else ""

bare = {arg(n): r for n, r in rows if n.split("/")[0] == BASELINE}
first_bare = next(iter(bare.values()), None)
print(f"{'benchmark':44} {'round trips/s':>14} {'vs bare':>8}")
for name, rate in rows:
    base = bare.get(arg(name), first_bare)
    ratio = f"{rate / base:8.3f}" if base else f"{'-':>8}"
    print(f"{name:44} {rate:14.0f} {ratio}")
PY

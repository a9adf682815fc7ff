#!/bin/sh
# Builds the benchmarks, runs every bench program once and prints one table:
# timeout overshoot on a pty, the library's ping rate against the bare loop,
# allocations per exchange, modelled run time against the line's limit, CPU time
# per run, instructions per Frame exchange under callgrind, and krx-phonesim's memory
# and answer time under a client's flood (docs/PERFORMANCE.md).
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

# Instructions per Frame exchange through sim:: callgrind counts a run of 1000 and
# one of 2000 exchanges; the difference is 1000 exchanges without start-up.
if command -v valgrind >/dev/null && [ -x "$build/bin/line_limits_bench" ]; then
  echo "running line_limits_bench under callgrind" >&2
  for n in 1000 2000; do
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$n" \
      "$build/bin/line_limits_bench" --benchmark_filter="BM_SimExchanges/$n/" >/dev/null 2>&1 || true
  done
fi

python3 - "$out" <<'PY'
import glob, json, os, re, sys

out = sys.argv[1]
bench = {}
for path in glob.glob(os.path.join(out, "*.json")):
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            bench[b["name"]] = b

def get(name, key):
    b = bench.get(name)
    if b is None or b.get("error_occurred"):
        return None
    return b.get(key)

def callgrind_total(n):
    try:
        with open(os.path.join(out, f"callgrind.{n}")) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None

rows = []
def row(what, value, unit, target=None, ok=None):
    rows.append((what, value, unit, target or "", "" if ok is None else ("yes" if ok else "NO")))

for arg, label in (("20", "WComGetWithTimeOut 20 ms"), ("45", "WComGetWithTimeOut 45 ms"),
                   ("0", "WComGet 250 ms (port timeout)")):
    name = next((n for n in bench if n.startswith(f"BM_TimeoutOvershoot/{arg}/")), None)
    med = get(name, "median_overshoot_ms") if name else None
    p99 = get(name, "p99_overshoot_ms") if name else None
    row(f"{label}: median overshoot", med, "ms", "< 2", med is not None and med < 2)
    row(f"{label}: 99th pct overshoot", p99, "ms")

bare = get("BM_BareRoundTrip/real_time", "items_per_second")
lib = get("BM_LibraryPing/real_time", "items_per_second")
row("ping round trips, bare loop (pty)", bare, "1/s")
row("ping round trips, library (pty)", lib, "1/s")
ratio = lib / bare if lib and bare else None
row("library ping / bare loop", ratio, "", ">= 0.9", ratio is not None and ratio >= 0.9)
allocs = get("BM_AllocationsPerExchange/iterations:2000/real_time", "allocations_per_exchange")
row("allocations per Frame exchange (pty)", allocs, "", "0", allocs == 0)

for name, label in (("BM_ContrastRunToLimit/iterations:50", "contrast run"),
                    ("BM_DspLoadToLimit/iterations:20", "VP0 DSP load")):
    row(f"{label}: modelled duration", get(name, "modelled_ms"), "ms")
    row(f"{label}: line limit (waits + wire)", get(name, "limit_ms"), "ms")
    r = get(name, "ratio_to_limit")
    row(f"{label}: modelled / limit", r, "", "<= 1.01", r is not None and r <= 1.01)
    row(f"{label}: CPU time per run", get(name, "cpu_ms_per_run"), "ms")

# krx-phonesim under a client's 10 s flood: its memory, and a new client's first answer.
for bench_name, label in (("BM_Rfc2217Flood/0/10", "TCP flood of non-Frame bytes"),
                          ("BM_Rfc2217Flood/1/10", "TCP flood of pings never read"),
                          ("BM_PtyFlood/0/10", "pty flood of non-Frame bytes"),
                          ("BM_PtyFlood/1/10", "pty flood of pings never read")):
    name = next((n for n in bench if n.startswith(bench_name + "/")), None)
    if name is None:
        continue
    before, after = get(name, "rss_before_kb"), get(name, "rss_after_kb")
    row(f"{label}: server memory grown", after - before if after and before else None, "kB")
    answer = get(name, "new_client_answer_ms")
    row(f"{label}: new client answered", answer, "ms", "< 1000",
        answer is not None and 0 <= answer < 1000)

# Every other round trip of the run, as a ratio to the bare loop.
shown = {"BM_BareRoundTrip/real_time", "BM_LibraryPing/real_time",
         "BM_AllocationsPerExchange/iterations:2000/real_time"}
for name, b in sorted(bench.items()):
    rate = b.get("items_per_second")
    if name in shown or rate is None or b.get("error_occurred"):
        continue
    base = bench.get(re.sub(r"^BM_\w+", "BM_BareRoundTrip", name), {}).get("items_per_second") or bare
    row(f"{name} (vs bare)", rate / base if base else None, "")

a, b = callgrind_total(1000), callgrind_total(2000)
row("instructions per Frame exchange (sim:, callgrind)", (b - a) / 1000 if a and b else None, "Ir")

def fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 1000:
        return f"{v:,.0f}"
    return f"{v:.4f}" if abs(v) < 10 else f"{v:.1f}"

print(f"| {'measure':52} | {'value':>12} | {'unit':4} | {'target':8} | met |")
print(f"|{'-' * 54}|{'-' * 14}|{'-' * 6}|{'-' * 10}|-----|")
for what, value, unit, target, ok in rows:
    print(f"| {what:52} | {fmt(value):>12} | {unit:4} | {target:8} | {ok:3} |")
PY

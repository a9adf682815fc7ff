#!/bin/sh
# Builds the benchmarks, runs every bench program once and prints one table:
# timeout overshoot on a pty, the waits the real-time suites bound only coarsely
# (timeout 0, RFC 2217, lines gone, modem lines unanswered), the library's ping rate
# against the bare loop (with krx-phonesim and with an immediate echo), allocations
# per exchange, system calls per Frame exchange under strace (now and before the
# receive buffer; over TCP), the contrast run over rfc2217:// (servers that purge and
# that do not), modelled run time against the line's limit, CPU time per run,
# instructions per Frame exchange under callgrind, krx-phonesim's memory and answer
# time under a client's flood, a station of 8 phones against one, a soak of 300
# runs against one served phone, records per second into SQLite and PostgreSQL from
# 1 and 10 stations, and krx-report's queries at 10k, 100k and 1M runs
# (docs/PERFORMANCE.md).
#   KRX_BUILD_DIR       build tree (default: build)
#   KRX_BENCH_BASELINE  the revision whose library gives the "before" count of system
#                       calls (default: the parent of the commit that brought the tty
#                       backend its receive buffer); "none" skips it
#   KRX_SOAK_RUNS, KRX_STATION_PHONES, KRX_STATION_REPEATS  see bench/station_bench.py
#   any arguments are passed to every bench program (e.g. --benchmark_filter=Device)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KRX_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"  # strace, valgrind's absence only skips its row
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

# System calls per Frame exchange: the library's ping against an immediate echo,
# the bare loop, and the same ping with the library of the baseline revision (its
# tree built beside this one with this bench source).
if command -v strace >/dev/null && [ -x "$build/bin/pty_roundtrip_bench" ]; then
  echo "counting system calls per exchange under strace" >&2
  count() { python3 "$root/bench/syscalls_per_exchange.py" "$@"; }
  count "$build/bin/pty_roundtrip_bench" BM_LibraryEchoPing/ >"$out/syscalls_after.json" || true
  count "$build/bin/pty_roundtrip_bench" BM_LibraryEchoPingWatched/ >"$out/syscalls_watched.json" || true
  count "$build/bin/pty_roundtrip_bench" BM_BareEchoPing/ >"$out/syscalls_bare.json" || true
  if [ -x "$build/bin/rfc2217_bench" ]; then  # over TCP: a server that purges, and one that does not
    count "$build/bin/rfc2217_bench" BM_Rfc2217Ping/0/ >"$out/syscalls_tcp_phonesim.json" || true
    count "$build/bin/rfc2217_bench" BM_Rfc2217Ping/2/ >"$out/syscalls_tcp_no_purge.json" || true
  fi
  base=${KRX_BENCH_BASELINE:-}
  if [ -z "$base" ] && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    added=$(git -C "$root" log -S'class RxBuffer' --format=%H -- platform/serial/posix_tty.cpp | tail -n 1)
    [ -n "$added" ] && base=$(git -C "$root" rev-parse --short "$added~1")
  fi
  if [ -n "$base" ] && [ "$base" != none ]; then
    tree="$build/baseline-$base"
    if [ ! -d "$tree/src" ]; then
      mkdir -p "$tree/src"
      git -C "$root" archive "$base" | tar -x -C "$tree/src"
    fi
    cp "$root/bench/pty_roundtrip_bench.cpp" "$tree/src/bench/"
    echo "building the library of $base for the count before" >&2
    if cmake -S "$tree/src" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DKRX_TESTS=OFF >/dev/null && cmake --build "$tree/build" --target pty_roundtrip_bench >&2; then
      count "$tree/build/bin/pty_roundtrip_bench" BM_LibraryEchoPing/ >"$out/syscalls_before.json" || true
      "$tree/build/bin/pty_roundtrip_bench" --benchmark_filter=BM_EchoPing/ --benchmark_format=json \
        --benchmark_out="$out/echo_before.json" --benchmark_out_format=json >/dev/null || true
      echo "$base" >"$out/baseline"
    fi
  fi
fi

# A station of phones side by side, and the soak (bench/station_bench.py).
if [ -x "$build/bin/contrast-adjust" ] && [ -x "$build/bin/krx-phonesim" ]; then
  echo "running the station benchmarks" >&2
  python3 "$root/bench/station_bench.py" "$build/bin" "$out/station.json" || true
fi

# The database of runs as it grows, and krx-report's queries on it (bench/report_bench.py).
if [ -x "$build/bin/contrast-adjust" ] && [ -f "$build/bin/krx-report" ]; then
  echo "running the database growth benchmark" >&2
  /usr/bin/python3 "$root/bench/report_bench.py" "$build/bin" "$out/report.json" || true
fi

python3 - "$out" <<'PY'
import glob, json, os, re, sys

out = sys.argv[1]
bench = {}
for path in glob.glob(os.path.join(out, "*_bench.json")):
    try:
        with open(path) as f:
            runs = json.load(f)["benchmarks"]
    except (OSError, KeyError, ValueError):  # a filter that matched nothing writes none
        continue
    for b in runs:
        bench[b["name"]] = b

def get(name, key):
    b = bench.get(name)
    if b is None or b.get("error_occurred"):
        return None
    return b.get(key)

def from_json(name, *keys):
    try:
        with open(os.path.join(out, name)) as f:
            v = json.load(f)
        for k in keys:
            v = v[k]
        return v
    except (OSError, IndexError, KeyError, TypeError, ValueError):
        return None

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

# The waits the real-time suites bound only as a loaded machine allows
# (bench/line_waits_bench.cpp); the target is the bound those suites once asserted.
def wait_rows(bench_prefix, figure, label, target_ms):
    name = next((n for n in bench if n.startswith(bench_prefix + "/")), None)
    med = get(name, f"{figure}_median_ms") if name else None
    p99 = get(name, f"{figure}_p99_ms") if name else None
    row(f"{label}, median", med, "ms")
    row(f"{label}, 99th pct", p99, "ms", f"< {target_ms}", p99 is not None and p99 < target_ms)

wait_rows("BM_ReadTimeoutZero", "read", "read with timeout 0, silent pty", 5)
wait_rows("BM_Rfc2217TimeoutOvershoot", "overshoot", "20 ms read over RFC 2217: overshoot", 5)
wait_rows("BM_ReceiveTimeoutOvershoot", "overshoot", "WComReceive 100 ms, silent pty: overshoot", 100)
for line, label in (("PtyLine", "pty"), ("Rfc2217Line", "RFC 2217")):
    wait_rows(f"BM_GoneLine<{line}>", "read", f"{label} gone: the read that finds it", 50)
    wait_rows(f"BM_GoneLine<{line}>", "write", f"{label} gone: a write after it", 50)
wait_rows("BM_UnansweredModemLines", "open_over", "no modem-line answers: open over 600 ms", 30)
wait_rows("BM_UnansweredModemLines", "ignition", "no modem-line answers: ignition up, down", 5)
wait_rows("BM_UnansweredModemLines", "parity_over", "no modem-line answers: parity over 10 ms", 30)

bare = get("BM_BareRoundTrip/real_time", "items_per_second")
lib = get("BM_LibraryPing/real_time", "items_per_second")
row("ping round trips, bare loop (pty)", bare, "1/s")
row("ping round trips, library (pty)", lib, "1/s")
ratio = lib / bare if lib and bare else None
row("library ping / bare loop", ratio, "", ">= 0.9", ratio is not None and ratio >= 0.9)
allocs = get("BM_AllocationsPerExchange/iterations:2000/real_time", "allocations_per_exchange")
row("allocations per Frame exchange (pty)", allocs, "", "0", allocs == 0)

echo = next((n for n in bench if n.startswith("BM_EchoPing/")), None)
row("ping vs immediate echo (pty), bare loop", get(echo, "bare_per_s") if echo else None, "1/s")
row("ping vs immediate echo (pty), library", get(echo, "library_per_s") if echo else None, "1/s")
r = get(echo, "library_to_bare") if echo else None
row("library ping / bare loop, immediate echo", r, "", ">= 0.97", r is not None and r >= 0.97)
echo_watched = next((n for n in bench if n.startswith("BM_EchoPingWatched/")), None)
row("the same, a stop pipe watched (as from Python)",
    get(echo_watched, "library_to_bare") if echo_watched else None, "")
before = from_json("echo_before.json", "benchmarks", 0, "library_to_bare")
try:
    baseline = open(os.path.join(out, "baseline")).read().strip()
except OSError:
    baseline = "?"
row(f"library ping / bare loop, immediate echo, before ({baseline})", before, "")
row(f"system calls per Frame exchange, before ({baseline})",
    from_json("syscalls_before.json", "mean"), "")
row("system calls per Frame exchange, library", from_json("syscalls_after.json", "mean"), "")
row("system calls per Frame exchange, library, a stop pipe watched",
    from_json("syscalls_watched.json", "mean"), "")
row("system calls per Frame exchange, bare loop", from_json("syscalls_bare.json", "mean"), "")

row("system calls per Frame exchange, rfc2217:// (krx-phonesim)",
    from_json("syscalls_tcp_phonesim.json", "mean"), "")
row("system calls per Frame exchange, rfc2217:// (no purges)",
    from_json("syscalls_tcp_no_purge.json", "mean"), "")

# The contrast run over the network port, wall time: against krx-phonesim --rfc2217, and
# the tests' own server in front of krx-phonesim --pty that purges and that does not.
for arg, label in (("0", "krx-phonesim"), ("1", "a server that purges"),
                   ("2", "a server that does not purge")):
    t = get(f"BM_Rfc2217ContrastRun/{arg}/iterations:3/manual_time", "real_time")
    row(f"contrast run over rfc2217://, {label}", t, "s", "<= 1.3", t is not None and t <= 1.3)

for name, label in (("BM_ContrastRunToLimit/iterations:50", "contrast run"),
                    ("BM_DspLoadToLimit/iterations:20", "VP0 DSP load")):
    row(f"{label}: modelled duration", get(name, "modelled_ms"), "ms")
    row(f"{label}: line limit (waits + wire)", get(name, "limit_ms"), "ms")
    r = get(name, "ratio_to_limit")
    row(f"{label}: modelled / limit", r, "", "<= 1.01", r is not None and r <= 1.01)
    row(f"{label}: CPU time per run", get(name, "cpu_ms_per_run"), "ms")

# One lost answer: the wait for it, and the extra wait of the next request that its
# late answer could be taken for.
for arg, label in (("0", "two memory reads, one answer lost"),
                   ("1", "two EE part reads, one read-data answer lost")):
    name = f"BM_LostAnswerWait/{arg}/iterations:5"
    row(f"{label}: time when nothing is lost", get(name, "clean_ms"), "ms")
    row(f"{label}: wait for the missing answer", get(name, "missing_answer_ms"), "ms")
    row(f"{label}: extra wait after it", get(name, "extra_wait_ms"), "ms")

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
         "BM_AllocationsPerExchange/iterations:2000/real_time",
         "BM_LibraryEchoPing/real_time", "BM_LibraryEchoPingWatched/real_time",
         "BM_BareEchoPing/real_time"}
for name, b in sorted(bench.items()):
    rate = b.get("items_per_second")
    if name in shown or rate is None or b.get("error_occurred"):
        continue
    base = bench.get(re.sub(r"^BM_\w+", "BM_BareRoundTrip", name), {}).get("items_per_second") or bare
    row(f"{name} (vs bare)", rate / base if base else None, "")

a, b = callgrind_total(1000), callgrind_total(2000)
row("instructions per Frame exchange (sim:, callgrind)", (b - a) / 1000 if a and b else None, "Ir")

n = from_json("station.json", "side_by_side", "phones") or 8
row("station: one phone's run (pty)", from_json("station.json", "side_by_side", "one_phone_s"), "s")
row(f"station: {n} phones side by side", from_json("station.json", "side_by_side", "side_by_side_s"), "s")
r = from_json("station.json", "side_by_side", "ratio")
green = from_json("station.json", "side_by_side", "all_green")
row(f"station: {n} phones / one phone (wall time)", r, "", "<= 1.2",
    r is not None and r <= 1.2 and green is True)
runs = from_json("station.json", "soak", "runs")
g = from_json("station.json", "soak", "green")
row("soak: runs in a row against one served phone", runs, "")
row("soak: runs green", g, "", "all", g is not None and g == runs)
r = from_json("station.json", "soak", "time_ratio")
row("soak: run time, last tenth / first tenth", r, "", "<= 1.05", r is not None and r <= 1.05)
row("soak: phone's resident memory after the first tenth",
    from_json("station.json", "soak", "rss_first_kb"), "KiB")
growth = from_json("station.json", "soak", "rss_growth_kb")
row("soak: phone's resident memory growth to the end", growth, "KiB", "<= 64",
    growth is not None and growth <= 64)

# Records per second into the databases of runs (bench/database_bench.cpp), and the
# report's queries as the database grows (bench/report_bench.py).
for kind, label in ((0, "SQLite"), (1, "PostgreSQL")):
    for stations in (1, 10):
        name = f"BM_Records/{kind}/{stations}/iterations:1/manual_time"
        row(f"{label}: records/s, {stations} station(s) side by side", get(name, "records_per_s"), "1/s")
for kind, label in (("sqlite", "SQLite"), ("postgresql", "PostgreSQL")):
    for r in from_json("report.json", kind) or []:
        n = f"{r['runs']:,} runs"
        row(f"{label} {n}: report's queries", r.get("report_s"), "s")
        row(f"{label} {n}: report's queries without indexes", r.get("report_no_indexes_s"), "s")
        row(f"{label} {n}: one station's day", r.get("station_day_s"), "s")
        row(f"{label} {n}: one station's day without indexes", r.get("station_day_no_indexes_s"), "s")
        row(f"{label} {n}: records/s, indexes", r.get("records_per_s"), "1/s")
        row(f"{label} {n}: records/s without indexes", r.get("records_per_s_no_indexes"), "1/s")
        total = (r.get("table_bytes") or 0) + (r.get("index_bytes") or 0)
        row(f"{label} {n}: indexes' share of the size", r["index_bytes"] / total if total else None, "")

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

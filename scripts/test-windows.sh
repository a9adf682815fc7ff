#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs their test
# suites under wine, headless: a private wine prefix under build-win/, one wine
# server for the whole run, and every wine process of that prefix ended by its pid
# at the end, so that nothing is left for the caller to wait on.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh

out=${KRX_WIN_BUILD:-build-win}
jobs=$(nproc 2>/dev/null || echo 2)
export WINEPREFIX="$PWD/$out/wine-prefix"
source scripts/wine-env.sh
unset DISPLAY                               # no window, no dialog of the prefix set-up

phonesim_pids=()
end_all() {
  local pid
  for pid in "${phonesim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  end_wine
}
trap end_all EXIT

echo "== wine prefix ($WINEPREFIX)"
started=$(date +%s)
# One persistent server for the run, away from the pipes of this script and ctest.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
echo "ready in $(($(date +%s) - started)) s"

echo "== tests under wine ($out/)"
ctest --test-dir "$out" --output-on-failure -j "$jobs" --timeout 300

# The Win32 serial backend on a real line: the Linux virtual phone serves a pseudo
# terminal, which wine's device links make COM5 and COM10 of the prefix.
linux_build=${KRX_LINUX_BUILD:-build}
phonesim="$linux_build/bin/krx-phonesim"
x11_close="$linux_build/bin/x11-close"  # the window tests' close button
if [ ! -x "$phonesim" ] || [ ! -x "$x11_close" ]; then
  cmake -S . -B "$linux_build" -G Ninja >/dev/null
  cmake --build "$linux_build" -j "$jobs" --target krx-phonesim x11-close
fi
# A new phone in service mode on a pseudo terminal, linked as COM5 and COM10 of the
# prefix: each contrast run ends with its phone switched off.
serve_phone() {
  local line_out="$out/phonesim-pty-${#phonesim_pids[@]}.out"
  "$phonesim" --pty --phone power=service,eefull_block=5007:2 </dev/null >"$line_out" \
    2>"${line_out%.out}.err" &
  phonesim_pids+=($!)
  for _ in $(seq 50); do [ -s "$line_out" ] && break; sleep 0.1; done
  pty=$(head -n 1 "$line_out")
  [ -c "$pty" ] || { echo "krx-phonesim gave no terminal" >&2; exit 1; }
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com5"
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com10"
}

echo "== real line: COM5 and COM10 on $phonesim --pty"
serve_phone
timeout 120 wine "$out/bin/krx-ping.exe" 5 3
timeout 120 wine "$out/bin/krx-ping.exe" 10 1
KRX_TEST_COM=5 timeout 120 wine "$out/bin/win32_line_test.exe"
# The contrast run in batch mode for a phone already in service mode; it ends with
# the phone switched off, so it comes last on this phone. contrast-adjust.exe is a
# window program: its output still reaches the pipe.
mkdir -p "$out/batch-run"
(cd "$out/batch-run" && timeout 120 wine "../bin/contrast-adjust.exe" --batch --port 5) |
  tee "$out/batch-run/output.txt"
grep -q "^result: success" "$out/batch-run/output.txt"  # a console line ends in CR LF

# A folder whose name is not ASCII: the program copied there with its panel file
# finds the file beside itself and writes its run log there.
echo "== a folder whose name is not ASCII (C:\\users\\Jürgen\\tool)"
serve_phone
juergen="$WINEPREFIX/drive_c/users/Jürgen/tool"
rm -rf "$juergen"
mkdir -p "$juergen"
cp "$out/bin/contrast-adjust.exe" "$out/bin/test.uir" "$juergen/"
(cd "$juergen" && timeout 120 wine ./contrast-adjust.exe --batch --port 5 \
  --log 'C:\users\Jürgen\tool\run.log') >"$juergen/output.txt"
grep -q "^result: success" "$juergen/output.txt"
grep -q 'port=COM5 .*outcome=success' "$juergen/run.log"
echo "ok: batch run in C:\\users\\Jürgen\\tool"

# The native window: the wine server started again on an X display of its own.
echo "== the native window under wine and Xvfb"
end_wine
gui_started=$(date +%s)
KRX_X11_CLOSE=$(realpath "$x11_close") timeout 300 tests/gui/contrast_adjust_wine.sh "$out/bin/contrast-adjust.exe"
echo "window tests in $(($(date +%s) - gui_started)) s"

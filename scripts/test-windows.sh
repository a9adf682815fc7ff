#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs their test
# suites under wine, headless: a private wine prefix under build-win/, one wine
# server for the whole run, and every wine process of that prefix ended by its pid
# at the end, so that nothing is left for the caller to wait on.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh

out=${KRX_WIN_BUILD:-build-win}
out32=${KRX_WIN32_BUILD:-build-win32}  # the 32-bit build, which wine32 runs
jobs=$(nproc 2>/dev/null || echo 2)
export WINEPREFIX="$PWD/$out/wine-prefix"
source scripts/wine-env.sh
unset DISPLAY                               # no window, no dialog of the prefix set-up

phonesim_pid=
launcher_pid=
end_all() {
  [ -n "$phonesim_pid" ] && kill "$phonesim_pid" 2>/dev/null || true
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  end_wine
}
trap end_all EXIT

echo "== wine prefix ($WINEPREFIX)"
started=$(date +%s)
# A prefix made while wine had no 32-bit loader lacks the 32-bit system, which the
# loader then takes: made again.
if [ -x /usr/lib/wine/wine ] && [ -d "$WINEPREFIX/drive_c/windows" ] &&
   [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
fi
# One persistent server for the run, away from the pipes of this script and ctest.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
# The first program of the fresh prefix alone, before the suites start side by side:
# a start among many in a prefix that is still being set up can fail in wine itself
# ("Application could not be started") before the program runs.
timeout 120 wine "$out/bin/krx.exe" --version </dev/null >/dev/null
echo "ready in $(($(date +%s) - started)) s"

# The Linux programs of the tests: the virtual phone and the window tests' close button.
linux_build=${KRX_LINUX_BUILD:-build}
phonesim="$linux_build/bin/krx-phonesim"
x11_close="$linux_build/bin/x11-close"  # the window tests' close button
if [ ! -x "$phonesim" ] || [ ! -x "$x11_close" ]; then
  cmake -S . -B "$linux_build" -G Ninja >/dev/null
  cmake --build "$linux_build" -j "$jobs" --target krx-phonesim x11-close
fi

# The network serial suites talk to Linux servers (krx-phonesim --rfc2217, pyserial's,
# ser2net), which the peer launcher starts and stops for them.
launcher_out="$out/peer-launcher.out"
/usr/bin/python3 tests/windows/peer_launcher.py --program "krx-phonesim=$(realpath "$phonesim")" \
  </dev/null >"$launcher_out" 2>"${launcher_out%.out}.err" &
launcher_pid=$!
# Its first line is its port: up to 30 s on a loaded machine, unless it ended first.
for _ in $(seq 300); do
  [ -s "$launcher_out" ] || ! kill -0 "$launcher_pid" 2>/dev/null && break
  sleep 0.1
done
KRX_PEER_LAUNCHER=$(head -n 1 "$launcher_out")
if [ -z "$KRX_PEER_LAUNCHER" ]; then
  status=0
  kill -0 "$launcher_pid" 2>/dev/null || wait "$launcher_pid" || status=$?
  echo "the peer launcher did not start (exit status $status): $(cat "${launcher_out%.out}.err")" >&2
  exit 1
fi
export KRX_PEER_LAUNCHER

echo "== tests under wine ($out/)"
ctest --test-dir "$out" --output-on-failure -j "$jobs" --timeout 300
echo "== tests of the 32-bit build under wine ($out32/)"
# The first 32-bit program sets up the 32-bit side of the prefix: alone, before the
# suites start side by side.
timeout 120 wine "$out32/bin/krx.exe" --version >/dev/null
ctest --test-dir "$out32" --output-on-failure -j "$jobs" --timeout 300

# The Win32 serial backend on a real line: a phone in service mode on a pseudo
# terminal, which wine's device links make COM5 and COM10 of the prefix. Each contrast
# run ends with the phone switched off; the next phone on the bench (next_phone_ms)
# takes its place for the next run.
echo "== real line: COM5 and COM10 on $phonesim --pty"
line_out="$out/phonesim-pty.out"
"$phonesim" --pty --phone power=service,eefull_block=5007:2,next_phone_ms=50 </dev/null \
  >"$line_out" 2>"${line_out%.out}.err" &
phonesim_pid=$!
# Up to 30 s for its first line: a loaded machine may take a while to start it.
for _ in $(seq 300); do [ -s "$line_out" ] && break; sleep 0.1; done
pty=$(head -n 1 "$line_out")
[ -c "$pty" ] || { echo "krx-phonesim gave no terminal" >&2; exit 1; }
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com5"
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com10"
timeout 120 wine "$out/bin/krx-ping.exe" 5 3
timeout 120 wine "$out/bin/krx-ping.exe" 10 1
# The 32-bit DLL and the 32-bit service tool on the same line.
timeout 120 wine "$out32/bin/krx-ping.exe" 5 2
timeout 120 wine "$out32/bin/krx.exe" --port 5 ping --count 2 | tee "$out32/krx-ping.txt"
grep -q "^2 sent, 2 answered" "$out32/krx-ping.txt"
KRX_TEST_COM=5 timeout 120 wine "$out/bin/win32_line_test.exe"
# A line that hangs up under an open port: a second phone on COM6, whose
# krx-phonesim is ended while the suite pings it; the port says its device went away.
echo "== a line that goes away: COM6, its krx-phonesim ended"
gone_out="$out/phonesim-gone.out"
gone_ready="$out/gone-ready"
rm -f "$gone_ready"
"$phonesim" --pty --phone power=service </dev/null >"$gone_out" 2>/dev/null &
gone_pid=$!
for _ in $(seq 300); do [ -s "$gone_out" ] && break; sleep 0.1; done
[ -s "$gone_out" ] || { echo "krx-phonesim gave no terminal for COM6" >&2; exit 1; }
ln -sfn "$(head -n 1 "$gone_out")" "$WINEPREFIX/dosdevices/com6"
KRX_TEST_GONE_COM=6 KRX_TEST_GONE_READY="$(winepath -w "$gone_ready")" \
  timeout 120 wine "$out/bin/win32_line_test.exe" --gtest_filter='Win32HangUp.*' &
gone_test=$!
for _ in $(seq 600); do [ -e "$gone_ready" ] && break; sleep 0.1; done
kill "$gone_pid"
wait "$gone_test"
# krx.exe through krx.dll: pings on the line, one JSON object, a bad argument.
timeout 120 wine "$out/bin/krx.exe" --port 5 ping --count 3 | tee "$out/krx-ping.txt"
grep -q "^3 sent, 3 answered" "$out/krx-ping.txt"
timeout 120 wine "$out/bin/krx.exe" --port 10 --json mode | tee "$out/krx-mode.txt"
grep -q '"mode":"service"' "$out/krx-mode.txt"
status=0
timeout 120 wine "$out/bin/krx.exe" --port 11 ping 2>"$out/krx-usage.txt" || status=$?
[ $status -eq 2 ] && grep -q "^krx: --port: '11' is not a number from 1 to 10" "$out/krx-usage.txt" ||
  { echo "krx.exe --port 11: exit status $status, $(cat "$out/krx-usage.txt")" >&2; exit 1; }
# The machine's serial devices as krx.exe lists them (WComListDevices): a port the
# prefix registers (HKLM\Software\Wine\Ports, read when the wine server starts) is
# listed, and opens.
echo "== krx.exe ports --all: COM7 registered on the line"
timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "$pty" /f >/dev/null
wineserver -k
wineserver -p </dev/null >/dev/null 2>&1
timeout 120 wine "$out/bin/krx.exe" ports --all | tr -d '\r' | tee "$out/krx-ports.txt"
timeout 60 wine reg delete 'HKLM\Software\Wine\Ports' /v COM7 /f >/dev/null
grep -qx 'COM7 *opens' "$out/krx-ports.txt" || { echo "krx.exe ports --all: no COM7 that opens" >&2; exit 1; }
# The contrast run in batch mode for a phone already in service mode.
# contrast-adjust.exe is a window program: its output still reaches the pipe.
mkdir -p "$out/batch-run"
(cd "$out/batch-run" && timeout 120 wine "../bin/contrast-adjust.exe" --batch --port 5) |
  tee "$out/batch-run/output.txt"
grep -q "^result: success" "$out/batch-run/output.txt"  # a console line ends in CR LF

# The console as a Windows user meets it: cmd.exe on a terminal of its own (the
# terminal shows UTF-8), the programs' arguments as UTF-16, their output to the
# console as UTF-16.
echo "== the console: krx.exe and contrast-adjust in cmd.exe"
# console_run runs a program on a pseudo terminal of its own (tests/windows/console_run.py)
# and needs the loader's path: the 64-bit one where wine32 is installed beside it.
wine_loader=/usr/lib/wine/wine64
[ -x "$wine_loader" ] || wine_loader=$(command -v wine)
console_run_py="$PWD/tests/windows/console_run.py"
console_run() { LC_ALL=C.UTF-8 timeout 150 python3 "$console_run_py" "$@"; }
console_out="$out/console"
rm -rf "$console_out"
mkdir -p "$console_out"
# A name that the ANSI code page cannot hold, shown as it is: krx.exe's arguments
# come through wmain, its text reaches the console through WriteConsoleW.
status=0
console_run "$wine_loader" "$out/bin/krx.exe" --port 5 --trace 'C:\nowhere\Prüf 測試\t.txt' ping \
  >"$console_out/krx-trace.txt" || status=$?
grep -qF 'C:\nowhere\Prüf 測試\t.txt' "$console_out/krx-trace.txt" ||
  { echo "krx.exe did not show the path as it is (status $status):" >&2; cat "$console_out/krx-trace.txt" >&2; exit 1; }
# The same characters in a folder that exists: the trace is written there, and the
# devices come from an INI file in it.
unicode_dir="$WINEPREFIX/drive_c/Prüf 測試"
rm -rf "$unicode_dir"
mkdir -p "$unicode_dir"
printf '[Devices]\r\nCOM3 = \\\\.\\COM5\r\n' >"$unicode_dir/konfig ä.ini"
timeout 120 wine "$out/bin/krx.exe" --ini 'C:\Prüf 測試\konfig ä.ini' --port 3 \
  --trace 'C:\Prüf 測試\t.txt' ping --count 1 | tee "$console_out/krx-unicode.txt"
grep -q "^1 sent, 1 answered" "$console_out/krx-unicode.txt"
[ -s "$unicode_dir/t.txt" ] || { echo "no trace in C:\\Prüf 測試" >&2; exit 1; }
# start /wait: the window program writes to the console it attaches to.
(cd "$out/batch-run" && console_run "$wine_loader" cmd /c \
  'start /wait ..\bin\contrast-adjust.exe --batch --port 5 & echo errorlevel=%ERRORLEVEL%') \
  >"$console_out/start-wait.txt" || true  # cmd.exe exits with the last ERRORLEVEL, shown in the text
grep -q '^result: success$' "$console_out/start-wait.txt" && grep -q '^errorlevel=0$' "$console_out/start-wait.txt" ||
  { echo "start /wait contrast-adjust.exe showed:" >&2; cat "$console_out/start-wait.txt" >&2; exit 1; }
# The console companion: cmd.exe finds contrast-adjust.com first, waits for the run
# and gets its status; a bad argument is exit status 2.
# wine's CreateProcess now and then fails with ERROR_INTERNAL_ERROR (1359) before the
# program runs: such a start, and only such, is tried once more.
for _ in 1 2; do
  (cd "$out/batch-run" && console_run "$wine_loader" cmd /c \
    '..\bin\contrast-adjust --batch --port 5 & echo errorlevel=%ERRORLEVEL%& ..\bin\contrast-adjust --bogus & echo errorlevel=%ERRORLEVEL%') \
    >"$console_out/companion.txt" || true  # cmd.exe exits with the last ERRORLEVEL, shown in the text
  grep -q '(system error 1359)' "$console_out/companion.txt" || break
  echo "wine could not start a process (system error 1359); once more" >&2
done
[ "$(grep -E '^(result: |errorlevel=|contrast-adjust: unknown)' "$console_out/companion.txt" | tr '\n' '|')" = \
  "result: success|errorlevel=0|contrast-adjust: unknown argument '--bogus'|errorlevel=2|" ] ||
  { echo "contrast-adjust (the .com) in cmd.exe showed:" >&2; cat "$console_out/companion.txt" >&2; exit 1; }
echo "ok: names shown as they are; start /wait and the companion wait for the run and pass its status on"

# The installer round trip: installs per machine into Program Files with its
# shortcut and uninstall entry, the installed program runs a contrast run on COM5,
# a newer package replaces it, and uninstalling removes it all again.
echo "== installer"
cmake --build "$out" --target krx_windows_package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
msi="$out/krx-$version-x64.msi"
installed="$WINEPREFIX/drive_c/Program Files/KRX"
shipped=(bin/contrast-adjust.exe bin/contrast-adjust.com bin/krx.exe bin/krx.dll bin/test.uir bin/default.ini include/krx/krx.h
  lib/krx.lib lib/libkrx.dll.a lib/krx.def)
# The 64-bit view of the registry, where an x64 package's entry is, whichever loader
# runs reg (wine runs the 32-bit one where wine32 is installed).
uninstall_entries() {  # of KRX VERSION [in the registry view 32 or 64, the x64 package's]
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s "/reg:${2:-64}" 2>/dev/null |
    tr -d '\r' | grep -c "DisplayName.*KRX $1\$" || true
}
timeout 120 wine msiexec /i "$(winepath -w "$msi")" /qn
for f in "${shipped[@]}"; do
  [ -f "$installed/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
cmp "$installed/bin/krx.dll" "$out/bin/krx.dll"
cmp "$installed/include/krx/krx.h" include/krx/krx.h
[ "$(uninstall_entries "$version")" = 1 ] || { echo "no uninstall entry for KRX $version" >&2; exit 1; }
shortcut=$(find "$WINEPREFIX/drive_c" -name 'Contrast Adjust.lnk' | head -n 1)
[ -n "$shortcut" ] || { echo "no Start-menu shortcut" >&2; exit 1; }
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit("--user-config".encode("utf-16-le") not in d)' \
  "$shortcut" || { echo "the shortcut does not start the tool with --user-config" >&2; exit 1; }
# Started as the shortcut starts it: in the user's own folder, which the first start
# makes and gives the template default.ini.
appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% | tr -d '\r')")
rm -rf "$appdata/krx"
mkdir -p "$out/installed-run"
# The installed service tool over the installed krx.dll.
timeout 120 wine 'C:\Program Files\KRX\bin\krx.exe' --port 5 ping --count 2 |
  tee "$out/installed-run/krx-ping.txt"
grep -q "^2 sent, 2 answered" "$out/installed-run/krx-ping.txt"
(cd "$out/installed-run" &&
  timeout 120 wine 'C:\Program Files\KRX\bin\contrast-adjust.exe' --user-config --batch --port 5) |
  tee "$out/installed-run/output.txt"
grep -q "^result: success" "$out/installed-run/output.txt"
cmp "$appdata/krx/default.ini" <(sed "s/\$/\r/" packaging/default.ini)  # with CR LF
# An update replaces the installed version: the same package as the next version.
next=$(echo "$version" | awk -F. '{print $1 "." $2 "." $3 + 1}')
sed "s/$version/$next/g" "$out/msi-stage/krx.wxs" >"$out/msi-stage/krx-next.wxs"
(cd "$out/msi-stage" && wixl -a x64 -o next.msi krx-next.wxs)
timeout 120 wine msiexec /i "$(winepath -w "$out/msi-stage/next.msi")" /qn
[ "$(uninstall_entries "$version")" = 0 ] && [ "$(uninstall_entries "$next")" = 1 ] ||
  { echo "the update to $next did not replace $version" >&2; exit 1; }
timeout 120 wine msiexec /x "$(winepath -w "$out/msi-stage/next.msi")" /qn
for f in "${shipped[@]}"; do
  [ ! -e "$installed/$f" ] || { echo "left after uninstall: $f" >&2; exit 1; }
done
[ ! -e "$shortcut" ] || { echo "shortcut left after uninstall" >&2; exit 1; }
[ "$(uninstall_entries "$next")" = 0 ] || { echo "uninstall entry left" >&2; exit 1; }
echo "ok: installed, ran on COM5, updated, uninstalled"

# The x86 installer: Program Files (x86)\KRX, the 32-bit tool over the 32-bit DLL on
# COM5, and uninstalled again.
echo "== the x86 installer"
cmake --build "$out32" --target krx_windows_package
msi32="$out32/krx-$version-x86.msi"
installed32="$WINEPREFIX/drive_c/Program Files (x86)/KRX"
timeout 120 wine msiexec /i "$(winepath -w "$msi32")" /qn
for f in "${shipped[@]}"; do
  [ -f "$installed32/$f" ] || { echo "not installed (x86): $f" >&2; exit 1; }
done
cmp "$installed32/bin/krx.dll" "$out32/bin/krx.dll"
i686-w64-mingw32-objdump -f "$installed32/bin/krx.dll" | grep -q 'file format pei-i386' ||
  { echo "the x86 package's krx.dll is not a 32-bit DLL" >&2; exit 1; }
[ "$(uninstall_entries "$version (x86)" 32)" = 1 ] || { echo "no uninstall entry for KRX $version (x86)" >&2; exit 1; }
timeout 120 wine 'C:\Program Files (x86)\KRX\bin\krx.exe' --port 5 ping --count 2 |
  tee "$out32/installed-ping.txt"
grep -q "^2 sent, 2 answered" "$out32/installed-ping.txt"
timeout 120 wine msiexec /x "$(winepath -w "$msi32")" /qn
for f in "${shipped[@]}"; do
  [ ! -e "$installed32/$f" ] || { echo "left after uninstall (x86): $f" >&2; exit 1; }
done
[ "$(uninstall_entries "$version (x86)" 32)" = 0 ] || { echo "uninstall entry left (x86)" >&2; exit 1; }
echo "ok: x86 package installed, ran on COM5, uninstalled"

# A folder whose name is not ASCII: the program copied there with krx.dll and its
# panel file finds both beside itself and writes its run log there.
echo "== a folder whose name is not ASCII (C:\\users\\Jürgen\\tool)"
juergen="$WINEPREFIX/drive_c/users/Jürgen/tool"
rm -rf "$juergen"
mkdir -p "$juergen"
cp "$out/bin/contrast-adjust.exe" "$out/bin/krx.dll" "$out/bin/test.uir" "$juergen/"
(cd "$juergen" && timeout 120 wine ./contrast-adjust.exe --batch --port 5 \
  --log 'C:\users\Jürgen\tool\run.log') >"$juergen/output.txt"
grep -q "^result: success" "$juergen/output.txt"
grep -q 'port=COM5 .*outcome=success' "$juergen/run.log"
echo "ok: batch run in C:\\users\\Jürgen\\tool"

# The native window: the wine server started again on an X display of its own.
echo "== the native window under wine and Xvfb"
end_wine
gui_started=$(date +%s)
KRX_X11_CLOSE=$(realpath "$x11_close") KRX_PHONESIM=$(realpath "$phonesim") \
  timeout 300 tests/gui/contrast_adjust_wine.sh "$out/bin/contrast-adjust.exe"
echo "window tests in $(($(date +%s) - gui_started)) s"

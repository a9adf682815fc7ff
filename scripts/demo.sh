#!/usr/bin/env bash
# Installs what is missing, builds, and runs one whole contrast adjustment against
# the virtual phone on COM1, which krx-phonesim serves over RFC 2217 on the loopback
# address. The phone starts switched off, so the run boots it through its bootstrap
# loader (RFC 2217 carries DTR, the ignition line); its identification is 0x1E, the
# type that takes a contrast. With a display ($DISPLAY set) the window opens: press Start, then Quit.
# Without one (or with --batch) the run goes in batch mode with contrast 300.
# Afterwards the script prints what the phone holds in EEFULL block 5007.
#
#   scripts/demo.sh [--batch]        KRX_BUILD_DIR=DIR picks the build folder (build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KRX_BUILD_DIR:-build}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target contrast-adjust krx-phonesim \
  >/dev/null
app=$(realpath "$build/bin/contrast-adjust")

work=$(mktemp -d)
phone_pid=
trap '[[ -n $phone_pid ]] && kill "$phone_pid"; rm -rf "$work"' EXIT
printf '[Mobile]\nComPort = 1\n' >"$work/default.ini"
# The phone's report is rewritten each time its port closes (krx-phonesim --report).
"$build/bin/krx-phonesim" --rfc2217 0 --phone power=off,ident=0x1E --report "$work/phone" \
  </dev/null >"$work/phonesim.out" &
phone_pid=$!
for _ in $(seq 50); do [[ -s $work/phonesim.out ]] && break; sleep 0.1; done
export KRX_COM1="rfc2217://127.0.0.1:$(head -n 1 "$work/phonesim.out")"

status=0
if [[ -n ${DISPLAY:-} && ${1:-} != --batch ]]; then
  echo "contrast-adjust: press Start, then Quit (the phone is on COM1)"
  (cd "$work" && "$app") || status=$?
else
  (cd "$work" && "$app" --batch --port 1 --contrast 300) || status=$?
fi

kill "$phone_pid" && wait "$phone_pid" || true  # its last report
phone_pid=
echo "--- the virtual phone after the run:"
if [[ -f $work/phone ]]; then cat "$work/phone"; else echo "its port was never opened"; fi
exit "$status"

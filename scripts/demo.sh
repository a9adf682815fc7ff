#!/usr/bin/env bash
# Installs what is missing, builds, and runs one whole contrast adjustment against
# the virtual phone on COM1. The phone starts switched off, so the run boots it
# through its bootstrap loader; its identification is 0x1E, the type that takes a
# contrast. With a display ($DISPLAY set) the window opens: press Start, then Quit.
# Without one (or with --batch) the run goes in batch mode with contrast 300.
# Afterwards the script prints what the phone holds in EEFULL block 5007.
#
#   scripts/demo.sh [--batch]        KRX_BUILD_DIR=DIR picks the build folder (build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KRX_BUILD_DIR:-build}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target contrast-adjust >/dev/null
app=$(realpath "$build/bin/contrast-adjust")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[Mobile]\nComPort = 1\n' >"$work/default.ini"
# The phone writes its report each time its port closes (phonesim/run_options.h).
export KRX_COM1="sim:,power=off,ident=0x1E,eefull_block=5007:2,report=$work/phone"

status=0
if [[ -n ${DISPLAY:-} && ${1:-} != --batch ]]; then
  echo "contrast-adjust: press Start, then Quit (the phone is on COM1)"
  (cd "$work" && "$app") || status=$?
else
  (cd "$work" && "$app" --batch --port 1 --contrast 300) || status=$?
fi

echo "--- the virtual phone after the run:"
if [[ -f $work/phone ]]; then cat "$work/phone"; else echo "its port was never opened"; fi
exit "$status"

#!/usr/bin/env bash
# The Debian package, built with cpack from the build tree BUILD_DIR and unpacked
# into a scratch root with dpkg-deb -x: its files, symbols file and dependencies, a
# C program compiled against it through pkg-config, the installed Python package and
# its example station outside the source tree, the installed contrast-adjust
# adjusting the virtual phone in batch mode, the installed krx over the unpacked
# shared library, the installed menu entry, man pages, bash completion and help
# texts, and the library's reference (man 3 krx).
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/krx-package.XXXXXX")
phone_pid=
trap '[ -n "$phone_pid" ] && kill "$phone_pid"; rm -rf "$scratch"' EXIT
root=$scratch/root

fail() { echo "FAIL: $*" >&2; exit 1; }

# serve_phone DIR OPTIONS: the installed krx-phonesim serving a phone with OPTIONS over
# RFC 2217, its report in DIR/phone; sets phone_device and phone_pid.
serve_phone() {
  "$root/usr/bin/krx-phonesim" --rfc2217 0 --phone "$2" --report "$1/phone" </dev/null \
    >"$1/phonesim.out" 2>&1 &
  phone_pid=$!
  for _ in $(seq 50); do [ -s "$1/phonesim.out" ] && break; sleep 0.1; done
  phone_device=rfc2217://127.0.0.1:$(head -n 1 "$1/phonesim.out")
}
# Ends the server, which then has written what the phone holds.
stop_phone() { kill "$phone_pid" && wait "$phone_pid" || true; phone_pid=; }

(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$scratch/pkg" >"$scratch/cpack.log") ||
  { cat "$scratch/cpack.log" >&2; fail "cpack"; }
debs=("$scratch"/pkg/krx_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single krx_<version>_amd64.deb: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -x "$deb" "$root"

echo "== files"
for f in usr/bin/contrast-adjust usr/bin/krx-phonesim usr/bin/krx usr/include/krx/krx.h \
         usr/share/krx/test.uir usr/share/krx/default.ini \
         usr/share/applications/krx-contrast-adjust.desktop \
         usr/share/icons/hicolor/scalable/apps/krx-contrast-adjust.svg \
         usr/share/man/man1/contrast-adjust.1.gz usr/share/man/man1/krx-phonesim.1.gz \
         usr/share/man/man1/krx.1.gz usr/share/bash-completion/completions/krx \
         usr/lib/python3/dist-packages/krx/__init__.py usr/lib/python3/dist-packages/krx/py.typed \
         usr/share/doc/krx/examples/station.py; do
  [ -f "$root/$f" ] || fail "missing $f"
done
pc=$(find "$root/usr/lib" -name krx.pc)
[ -n "$pc" ] || fail "missing krx.pc"
libdir=$(dirname "$(dirname "$pc")")
[ -L "$libdir/libkrx.so.1" ] || fail "libkrx.so.1 is not the SONAME link"
soname=$(objdump -p "$libdir/libkrx.so.1" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libkrx.so.1 ] || fail "SONAME is '$soname'"
# The programs of the package load the unpacked shared library, as they load the
# installed one from /usr/lib: krx and contrast-adjust link it, krx-phonesim does not.
export LD_LIBRARY_PATH=$libdir
for prog in contrast-adjust krx; do
  ldd "$root/usr/bin/$prog" | grep -q "libkrx.so.1 => $libdir/libkrx.so.1" ||
    fail "$prog does not load the package's libkrx.so.1: $(ldd "$root/usr/bin/$prog" | grep krx)"
done
! ldd "$root/usr/bin/krx-phonesim" | grep -q libkrx || fail "krx-phonesim links libkrx"

echo "== symbols file"
# The package's symbols file names exactly what the library exports (-c4: no symbol
# new, none missing). The control files stay in $scratch/control for the checks below.
dpkg-deb -e "$deb" "$scratch/control"
[ -f "$scratch/control/symbols" ] || fail "the package has no symbols file"
(cd "$scratch" && dpkg-gensymbols -v"$(dpkg-deb -f "$deb" Version)" -pkrx -P"$root" \
   -e"$libdir/libkrx.so.1" -I"$scratch/control/symbols" -O"$scratch/symbols.out" -c4) ||
  fail "the symbols file differs from the library's exports"

echo "== dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
for p in libfltk1.3 libx11-6 libstdc++6 libc6; do
  grep -q "\b$p\b" <<<"$depends" || fail "Depends lacks $p"
done

echo "== a C program through pkg-config"
export PKG_CONFIG_PATH=$(dirname "$pc")
cc -std=c11 -Wall -Werror $(pkg-config --cflags krx) -o "$scratch/krx_client" \
   "$here/krx_client.c" $(pkg-config --libs krx)
ldd_line=$(LD_LIBRARY_PATH=$libdir ldd "$scratch/krx_client" | grep libkrx)
[[ $ldd_line == *"$root"* ]] || fail "the client does not load the unpacked library: $ldd_line"
out=$(KRX_COM1=sim: LD_LIBRARY_PATH=$libdir "$scratch/krx_client") || fail "client: $out"
[ "$out" = "ping 1 close 1" ] || fail "client printed '$out'"

echo "== the Python package from the unpacked tree"
[ -z "$(find "$root" -name __pycache__ -o -name '*.pyc')" ] || fail "byte-compiled files shipped"
[ "$(dpkg-deb -f "$deb" Recommends)" = python3 ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
for script in postinst prerm; do
  [ -x "$scratch/control/$script" ] && sh -n "$scratch/control/$script" || fail "control script $script"
done
grep -q 'py3compile -p krx' "$scratch/control/postinst" || fail "postinst does not byte-compile"
grep -q 'py3clean -p krx' "$scratch/control/prerm" || fail "prerm does not clean up"
pywork=$scratch/python
mkdir -p "$pywork"
# Debian's interpreter, away from the source tree, finding krx and libkrx.so.1 in the
# unpacked root as it would in /usr.
py() {
  (cd "$pywork" && env -u KRX_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" \
     LD_LIBRARY_PATH="$libdir" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$@")
}
where=$(py -c '
import sys, krx
lib = [l.split()[-1] for l in open("/proc/self/maps") if "libkrx" in l][0]
print(krx.__file__, lib, krx.__version__, sep="\n")
with krx.open(device="sim:") as p:
    p.ping()
    print(hex(p.identification()))
') || fail "import krx: $where"
mapfile -t where <<<"$where"
[[ ${where[0]} == "$root/usr/lib/python3/dist-packages/krx/__init__.py" ]] || fail "krx from ${where[0]}"
[[ ${where[1]} == "$libdir/"libkrx.so.1* ]] || fail "libkrx from ${where[1]}"
[ "${where[2]}" = "$(dpkg-deb -f "$deb" Version)" ] || fail "krx.__version__ ${where[2]}"
[ "${where[3]}" = 0x1e ] || fail "identification ${where[3]}"
status=0
serve_phone "$pywork" power=off
KRX_COM1=$phone_device py "$root/usr/share/doc/krx/examples/station.py" \
  --contrast 44 >"$pywork/out" 2>"$pywork/err" || status=$?
[ $status -eq 0 ] || { cat "$pywork/err" >&2; fail "station.py: exit status $status"; }
[ "$(tail -n 1 "$pywork/out")" = "result: success" ] || fail "station.py: $(tail -n 1 "$pywork/out")"
stop_phone
grep -q '^eefull 5007: 2C 2C$' "$pywork/phone" || fail "station.py left: $(cat "$pywork/phone")"

echo "== contrast-adjust --batch from the unpacked tree"
work=$scratch/work
mkdir -p "$work"
status=0
serve_phone "$work" power=service
(cd "$work" && KRX_COM1=$phone_device "$root/usr/bin/contrast-adjust" \
   --batch --port 1 --contrast 300 --log "$work/runs.log" >"$work/out" 2>"$work/err") || status=$?
[ $status -eq 0 ] || { cat "$work/err" >&2; fail "exit status $status"; }
[ "$(tail -n 1 "$work/out")" = "result: success" ] || fail "last line: $(tail -n 1 "$work/out")"
stop_phone
grep -q '^eefull 5007: 2C 2C$' "$work/phone" || fail "phone holds: $(cat "$work/phone")"
grep -q " port=COM1 device=\"rfc2217://127.0.0.1:[0-9]*\" ident=0x1E contrast=0x2C outcome=success popups=\"\"\$" \
  "$work/runs.log" || fail "run log: $(cat "$work/runs.log")"

echo "== the first start as the menu starts it: the template copied, never over a file"
config=$scratch/config
status=0
XDG_CONFIG_HOME=$config "$root/usr/bin/contrast-adjust" --user-config --batch \
  >"$scratch/first.out" 2>"$scratch/first.err" || status=$?
[ $status -eq 1 ] || fail "first start: exit status $status (no port chosen yet is 1)"
cmp -s "$config/krx/default.ini" "$root/usr/share/krx/default.ini" ||
  fail "first start: no template in $config/krx: $(cat "$scratch/first.err")"
grep -qxF "First Call: Please select serial configuration first" "$scratch/first.err" ||
  fail "first start: $(cat "$scratch/first.err")"
printf '[Mobile]\nComPort = 1\n' >"$config/krx/default.ini"
XDG_CONFIG_HOME=$config KRX_COM1=sim: "$root/usr/bin/contrast-adjust" --user-config --batch \
  >"$scratch/second.out" 2>&1 || fail "second start: $(cat "$scratch/second.out")"
[ "$(cat "$config/krx/default.ini")" = "$(printf '[Mobile]\nComPort = 1')" ] ||
  fail "the second start changed the file"

echo "== krx from the unpacked tree, over its shared library"
ldd_line=$(LD_LIBRARY_PATH=$libdir ldd "$root/usr/bin/krx" | grep libkrx)
[[ $ldd_line == *"$root"* ]] || fail "krx does not load the unpacked library: $ldd_line"
out=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/krx" --device sim: ping --count 2) || fail "krx ping: $out"
[[ $out =~ ^"ping 1: answer in "[0-9.]+" ms"$'\n'"ping 2: answer in "[0-9.]+" ms"$'\n'"2 sent, 2 answered"$ ]] ||
  fail "krx ping printed '$out'"
LD_LIBRARY_PATH=$libdir "$here/../cli/completion_test.sh" "$root/usr/bin/krx" "$root/usr/share/bash-completion/completions/krx" ||
  fail "bash completion"

echo "== a port the operator may not open"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && getent group dialout >/dev/null; then
  chmod 755 "$scratch"  # mktemp's 0700 would keep the other user out of the tree
  tty=$scratch/ttyUSB0
  : >"$tty" && chgrp dialout "$tty" && chmod 660 "$tty"
  status=0
  (cd / && KRX_COM1=$tty setpriv --reuid=nobody --regid=nogroup --clear-groups \
     "$root/usr/bin/contrast-adjust" --batch --port 1 --ini /nonexistent.ini \
     >"$scratch/denied.out" 2>"$scratch/denied.err") || status=$?
  [ $status -eq 1 ] || fail "denied port: exit status $status"
  for line in "... COM1 ($tty) did not open: permission denied" \
              "... $tty belongs to group dialout: join it with \"sudo usermod -aG dialout \$USER\", then log in again" \
              "Error: Can't Open Com Port"; do
    grep -qxF -- "$line" "$scratch/denied.err" || fail "denied port: no line '$line' in: $(cat "$scratch/denied.err")"
  done
  status=0
  (cd / && LD_LIBRARY_PATH=$libdir setpriv --reuid=nobody --regid=nogroup --clear-groups \
     "$root/usr/bin/krx" --device "$tty" ping >"$scratch/krx-denied.out" 2>"$scratch/krx-denied.err") || status=$?
  [ $status -eq 1 ] || fail "krx on a denied port: exit status $status"
  expected="krx: COM1 ($tty) did not open: permission denied
krx: $tty belongs to group dialout: join it with \"sudo usermod -aG dialout \$USER\", then log in again
krx: last error 0x00010001 in WComOpen: Could not open serial device"
  [ "$(cat "$scratch/krx-denied.err")" = "$expected" ] || fail "krx on a denied port: $(cat "$scratch/krx-denied.err")"
else
  echo "(left out: needs root, setpriv and the group dialout)"
fi

echo "== help, version, man pages, menu entry"
for prog in contrast-adjust krx-phonesim krx; do
  "$root/usr/bin/$prog" --version >"$scratch/version"
  [ "$(head -n 1 "$scratch/version")" = "$prog (KRX) $(dpkg-deb -f "$deb" Version)" ] ||
    fail "$prog --version: $(cat "$scratch/version")"
  zcat "$root/usr/share/man/man1/$prog.1.gz" | head -n 1 | grep -qF "\"KRX $(dpkg-deb -f "$deb" Version)\"" ||
    fail "$prog.1 does not carry the version"
  "$root/usr/bin/$prog" --help >"$scratch/help"
  head -n 1 "$scratch/help" | grep -q "^Usage: $prog " || fail "$prog --help: $(head -n 1 "$scratch/help")"
  zcat "$root/usr/share/man/man1/$prog.1.gz" >"$scratch/$prog.1"
  warnings=$(groff -man -Tutf8 -ww -z "$scratch/$prog.1" 2>&1)
  [ -z "$warnings" ] || fail "$prog.1: $warnings"
  # Every option of the help text is in the man page (troff writes \- for -); for
  # krx also the commands and their options.
  if [ "$prog" = krx ]; then
    for command in ping boot ident ports "ee create" "ee erase" "display contrast" "iq read"; do
      # shellcheck disable=SC2086
      "$root/usr/bin/krx" $command --help >>"$scratch/help"
    done
    for command in $(awk '/^Commands:/ {c = 1; next} c && /^  [a-z]/ {print $1}' "$scratch/help"); do
      grep -q "^\.B $command\b" "$scratch/$prog.1" || fail "$prog.1 lacks the command $command"
    done
  fi
  for opt in $(grep -o -- '--[a-z0-9]*' "$scratch/help" | sort -u); do
    grep -qF -- "${opt//-/\\-}" "$scratch/$prog.1" || fail "$prog.1 lacks $opt"
  done
done
echo "== the library's reference: man 3 krx, a page for every exported name, HTML"
man3=$root/usr/share/man/man3
[ -f "$root/usr/share/doc/krx/html/index.html" ] || fail "missing the HTML reference"
# The symbols file names everything the library exports; each name has its page.
for name in $(awk '/^ / {sub(/@.*/, "", $1); print $1}' "$scratch/control/symbols"); do
  [ -f "$man3/$name.3.gz" ] || fail "no man page for $name"
done
page() { MANPAGER=cat MANWIDTH=200 man -M "$root/usr/share/man" 3 "$1" 2>&1; }
page krx | grep -q "^ *krx - The KRX service library" || fail "man 3 krx: $(page krx | head -n 5)"
# A function's page is the page of its module.
page WComOpen | grep -q "^ *krx_port - Port table and line configuration" ||
  fail "man 3 WComOpen: $(page WComOpen | head -n 5)"
page WComOpen | grep -q "Opens COM(index+1) and returns its handle" ||
  fail "man 3 WComOpen lacks the function"
for p in "$man3"/krx*.3.gz; do
  warnings=$(zcat "$p" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$p"): $warnings"
done

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/krx-contrast-adjust.desktop"
fi
grep -qx 'Exec=contrast-adjust --user-config' "$root/usr/share/applications/krx-contrast-adjust.desktop" ||
  fail "menu entry does not start contrast-adjust"
grep -qx 'Icon=krx-contrast-adjust' "$root/usr/share/applications/krx-contrast-adjust.desktop" ||
  fail "menu entry names another icon"
echo "package ok: $(basename "$deb")"

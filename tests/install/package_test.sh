#!/usr/bin/env bash
# The Debian packages of the build tree BUILD_DIR (packaging/debian/build-debs.sh),
# each installed on its own with dpkg into scratch roots whose package database holds
# only what a station has: a headless station (the C and C++ run-time and python3,
# no FLTK, no X11) and a desktop one (with FLTK, X11, SQLite and libpq). Each package holds its own
# files and none of another's; each is refused without the packages it needs and
# installs with them; python3-krx, krx-tools and libkrx-dev install where FLTK and
# X11 are not, the window program does not. Then, from the roots: libkrx1's symbols
# file, a C program through pkg-config and through find_package(krx), the Python
# package with its metadata, plugin and example station, byte-compiled by its postinst
# and cleaned by its prerm, contrast-adjust adjusting the virtual phone in batch mode,
# krx over the installed shared library, the menu entry, man pages, bash completion and
# help texts, and the library's reference (man 3 krx).
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/krx-package.XXXXXX")
phone_pid=
trap '[ -n "$phone_pid" ] && kill "$phone_pid"; rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

pkgdir=$scratch/pkg
"$here/../../packaging/debian/build-debs.sh" "$build" "$pkgdir" >"$scratch/build-debs.log" 2>&1 ||
  { cat "$scratch/build-debs.log" >&2; fail "build-debs.sh"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
packages=(libkrx1 libkrx-dev krx-tools krx-contrast-adjust krx-report python3-krx)
deb_of() {
  local debs=("$pkgdir/$1_${version}"_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single $1_${version}_<arch>.deb: ${debs[*]}"
  echo "${debs[0]}"
}
for pkg in "${packages[@]}"; do
  [ "$(dpkg-deb -f "$(deb_of "$pkg")" Version)" = "$version" ] || fail "$pkg is not version $version"
done
for pkg in python3-krx krx-report; do
  [ "$(dpkg-deb -f "$(deb_of "$pkg")" Architecture)" = all ] || fail "$pkg is not Architecture: all"
done

echo "== what each package holds"
# Each file in exactly one package; the rows name files each package must hold.
contents() { dpkg-deb --fsys-tarfile "$(deb_of "$1")" | tar -t | sed -n 's|^\./||; /[^/]$/p'; }
for pkg in "${packages[@]}"; do contents "$pkg" | sed "s|^|$pkg |"; done >"$scratch/contents"
awk '{print $2}' "$scratch/contents" | sort | uniq -d >"$scratch/twice"
[ ! -s "$scratch/twice" ] || fail "files in two packages: $(cat "$scratch/twice")"
site=usr/lib/python3/dist-packages
while read -r pkg file; do
  grep -qxF "$pkg $file" "$scratch/contents" || fail "$pkg lacks $file (it holds: $(grep "^$pkg " "$scratch/contents" | cut -d' ' -f2 | tr '\n' ' '))"
done <<EOF
libkrx1 usr/lib/libkrx.so.1
libkrx1 usr/lib/libkrx.so.$version
libkrx-dev usr/include/krx/krx.h
libkrx-dev usr/lib/libkrx.so
libkrx-dev usr/lib/pkgconfig/krx.pc
libkrx-dev usr/lib/cmake/krx/krxConfig.cmake
libkrx-dev usr/lib/cmake/krx/krxConfigVersion.cmake
libkrx-dev usr/lib/cmake/krx/krxTargets.cmake
libkrx-dev usr/share/man/man3/krx.3.gz
libkrx-dev usr/share/man/man3/WComOpen.3.gz
libkrx-dev usr/share/doc/libkrx-dev/html/index.html
krx-tools usr/bin/krx
krx-tools usr/bin/krx-phonesim
krx-tools usr/share/bash-completion/completions/krx
krx-tools usr/share/man/man1/krx.1.gz
krx-tools usr/share/man/man1/krx-phonesim.1.gz
krx-contrast-adjust usr/bin/contrast-adjust
krx-contrast-adjust usr/share/krx/test.uir
krx-contrast-adjust usr/share/krx/default.ini
krx-contrast-adjust usr/share/applications/krx-contrast-adjust.desktop
krx-contrast-adjust usr/share/icons/hicolor/scalable/apps/krx-contrast-adjust.svg
krx-contrast-adjust usr/share/man/man1/contrast-adjust.1.gz
krx-report usr/bin/krx-report
krx-report usr/share/man/man1/krx-report.1.gz
python3-krx $site/krx/__init__.py
python3-krx $site/krx/_version.py
python3-krx $site/krx/py.typed
python3-krx $site/pytest_krx.py
python3-krx $site/krx-$version.dist-info/METADATA
python3-krx $site/krx-$version.dist-info/RECORD
python3-krx $site/krx-$version.dist-info/entry_points.txt
python3-krx usr/share/doc/python3-krx/examples/station.py
EOF
# The runtime package is the library and nothing else; the Python package ships no
# byte-compiled file, nor where pip found its wheel.
[ "$(grep -c '^libkrx1 ' "$scratch/contents")" = 2 ] || fail "libkrx1 holds more: $(grep '^libkrx1 ' "$scratch/contents")"
! grep -E '^python3-krx .*(__pycache__|\.pyc$|direct_url\.json$)' "$scratch/contents" ||
  fail "python3-krx ships the lines above"

echo "== dependencies"
for pkg in "${packages[@]}"; do echo "$pkg: $(dpkg-deb -f "$(deb_of "$pkg")" Depends)"; done
depends_of() { dpkg-deb -f "$(deb_of "$1")" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort; }
# The library's own, from dpkg-shlibdeps: libkrx1's are the C and C++ run-time only.
for pkg in libkrx1 krx-tools krx-contrast-adjust; do
  for p in libc6 libstdc++6; do depends_of "$pkg" | grep -qx "$p" || fail "$pkg: Depends lacks $p"; done
done
for pkg in libkrx1 krx-tools python3-krx libkrx-dev; do
  ! depends_of "$pkg" | grep -E 'fltk|x11|xft|xext' || fail "$pkg depends on the window system"
done
[ "$(dpkg-deb -f "$(deb_of python3-krx)" Depends)" = "python3:any, libkrx1 (>= $version)" ] ||
  fail "python3-krx: Depends: $(dpkg-deb -f "$(deb_of python3-krx)" Depends)"
[ "$(dpkg-deb -f "$(deb_of krx-report)" Depends)" = "python3:any, python3-matplotlib" ] ||
  fail "krx-report: Depends: $(dpkg-deb -f "$(deb_of krx-report)" Depends)"
# Programs depend on libkrx1 at the version the symbols they use came with.
for pkg in krx-tools krx-contrast-adjust; do
  dpkg-deb -f "$(deb_of "$pkg")" Depends | grep -Eq '(^|, )libkrx1 \(>= [0-9.]+\)(,|$)' ||
    fail "$pkg: no versioned dependency on libkrx1"
done
# The window, and the databases of runs.
for p in libfltk1.3 libx11-6 libsqlite3-0 libpq5; do
  depends_of krx-contrast-adjust | grep -qx "$p" || fail "krx-contrast-adjust: Depends lacks $p"
done

# new_root NAME PACKAGE...: a scratch root whose package database holds the host's
# PACKAGEs, installed (their files are the host's: programs run from the root with the
# host's libraries), and nothing else: the host's packages of its own architecture
# (with another one added, i386 for wine32, libc6 and others are installed twice).
# dpkg installs into it with the maintainer scripts run outside it, with DPKG_ROOT
# naming it.
headless=(libc6 libgcc-s1 libstdc++6 python3)
desktop=("${headless[@]}" libfltk1.3 libx11-6 libsqlite3-0 libpq5)
new_root() {
  local root=$scratch/$1 p arch
  shift
  arch=$(dpkg --print-architecture)
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  : >"$root/var/lib/dpkg/available"
  for p in "$@"; do
    { dpkg-query -s "$p:$arch"; echo; } >>"$root/var/lib/dpkg/status"
    : >"$root/var/lib/dpkg/info/$(dpkg-query -W -f='${binary:Package}' "$p:$arch").list"
  done
  echo "$root"
}
in_root() { dpkg --root="$1" --force-script-chrootless "${@:2}"; }
# deb_install ROOT PACKAGE...: dpkg -i of the PACKAGEs' .debs in ROOT.
deb_install() {
  local root=$1 p debs=()
  shift
  for p in "$@"; do debs+=("$(deb_of "$p")"); done
  in_root "$root" -i "${debs[@]}" >"$scratch/dpkg.log" 2>&1 ||
    fail "dpkg -i $* in $(basename "$root"): $(cat "$scratch/dpkg.log")"
}
# refused STATION PACKAGE NEEDED [INSTALLED...]: in a fresh root of the station's
# packages (and the INSTALLED ones of ours), PACKAGE alone is not configured: it
# needs NEEDED.
refused() {
  local station=$1 pkg=$2 needed=$3 root
  local -n host=$station
  root=$(new_root "refused-$pkg-$needed" "${host[@]}")
  [ $# -le 3 ] || deb_install "$root" "${@:4}"
  if in_root "$root" -i "$(deb_of "$pkg")" >"$scratch/refused.log" 2>&1; then
    fail "$pkg installed without $needed"
  fi
  grep -q "^ $pkg depends on $needed\b" "$scratch/refused.log" ||
    fail "$pkg was refused for another reason: $(cat "$scratch/refused.log")"
  echo "$pkg alone: needs $needed"
}

echo "== each package on its own"
refused headless libkrx-dev libkrx1
refused headless krx-tools libkrx1
refused headless python3-krx libkrx1
refused desktop krx-contrast-adjust libkrx1
refused headless krx-contrast-adjust libfltk1.3 libkrx1
refused headless krx-report python3-matplotlib
hroot=$(new_root headless "${headless[@]}")
droot=$(new_root desktop "${desktop[@]}")
rroot=$(new_root report "${headless[@]}" python3-matplotlib)
deb_install "$rroot" krx-report
deb_install "$hroot" libkrx1
deb_install "$hroot" python3-krx
deb_install "$hroot" krx-tools
deb_install "$hroot" libkrx-dev
deb_install "$droot" libkrx1
deb_install "$droot" krx-contrast-adjust
in_root "$hroot" -l | grep -E '^ii +(libkrx1|python3-krx|krx-tools|libkrx-dev) ' | sed 's/  */ /g'
in_root "$droot" -l | grep -E '^ii +krx-contrast-adjust ' | sed 's/  */ /g'
[ ! -e "$hroot/usr/bin/contrast-adjust" ] || fail "contrast-adjust in the headless root"

hlib=$hroot/usr/lib
dlib=$droot/usr/lib
[ -L "$hlib/libkrx.so.1" ] || fail "libkrx.so.1 is not the SONAME link"
soname=$(objdump -p "$hlib/libkrx.so.1" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libkrx.so.1 ] || fail "SONAME is '$soname'"
# The programs load the root's shared library, as they load the installed one from
# /usr/lib: krx and contrast-adjust link it, krx-phonesim does not.
ldd_krx() { LD_LIBRARY_PATH=$2 ldd "$1" | grep libkrx || true; }
[[ $(ldd_krx "$hroot/usr/bin/krx" "$hlib") == *"libkrx.so.1 => $hlib/libkrx.so.1"* ]] ||
  fail "krx does not load the package's libkrx.so.1: $(ldd_krx "$hroot/usr/bin/krx" "$hlib")"
[[ $(ldd_krx "$droot/usr/bin/contrast-adjust" "$dlib") == *"libkrx.so.1 => $dlib/libkrx.so.1"* ]] ||
  fail "contrast-adjust does not load the package's libkrx.so.1: $(ldd_krx "$droot/usr/bin/contrast-adjust" "$dlib")"
[ -z "$(ldd_krx "$hroot/usr/bin/krx-phonesim" "$hlib")" ] || fail "krx-phonesim links libkrx"

# serve_phone DIR OPTIONS: the installed krx-phonesim serving a phone with OPTIONS over
# RFC 2217, its report in DIR/phone; sets phone_device and phone_pid.
serve_phone() {
  "$hroot/usr/bin/krx-phonesim" --rfc2217 0 --phone "$2" --report "$1/phone" </dev/null \
    >"$1/phonesim.out" 2>&1 &
  phone_pid=$!
  # Its port is its first line; a loaded machine may take seconds to start it.
  for _ in $(seq 300); do [ -s "$1/phonesim.out" ] && break; sleep 0.1; done
  [ -s "$1/phonesim.out" ] || fail "krx-phonesim gave no port within 30 s"
  phone_device=rfc2217://127.0.0.1:$(head -n 1 "$1/phonesim.out")
}
# Ends the server, which then has written what the phone holds.
stop_phone() { kill "$phone_pid" && wait "$phone_pid" || true; phone_pid=; }

echo "== libkrx1's symbols file"
# The package's symbols file names exactly what the library exports (-c4: no symbol
# new, none missing), installed where dpkg-shlibdeps finds it.
symbols=$hroot/var/lib/dpkg/info/libkrx1:amd64.symbols
[ -f "$symbols" ] || symbols=$hroot/var/lib/dpkg/info/libkrx1.symbols
[ -f "$symbols" ] || fail "the package has no symbols file: $(ls "$hroot/var/lib/dpkg/info")"
(cd "$scratch" && dpkg-gensymbols -v"$version" -plibkrx1 -P"$hroot" -e"$hlib/libkrx.so.1" \
   -I"$symbols" -O"$scratch/symbols.out" -c4) ||
  fail "the symbols file differs from the library's exports"

echo "== a C program through pkg-config and through find_package(krx)"
export PKG_CONFIG_PATH=$hlib/pkgconfig
cc -std=c11 -Wall -Werror $(pkg-config --cflags krx) -o "$scratch/krx_client" \
   "$here/krx_client.c" $(pkg-config --libs krx)
[[ $(ldd_krx "$scratch/krx_client" "$hlib") == *"$hroot"* ]] ||
  fail "the client does not load the root's library: $(ldd_krx "$scratch/krx_client" "$hlib")"
out=$(KRX_COM1=sim: LD_LIBRARY_PATH=$hlib "$scratch/krx_client") || fail "client: $out"
[ "$out" = "ping 1 close 1" ] || fail "client printed '$out'"
unset PKG_CONFIG_PATH
cmake -S "$here/consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$hroot/usr" \
  -DKRX_WANTED_VERSION="$version" >"$scratch/consumer.log" 2>&1 &&
  cmake --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 ||
  fail "the CMake consumer: $(cat "$scratch/consumer.log")"
[[ $(ldd_krx "$scratch/consumer/krx_client" "") == *"$hlib/libkrx.so.1"* ]] ||
  fail "the CMake client does not load the root's library: $(ldd_krx "$scratch/consumer/krx_client" "")"
out=$(KRX_COM1=sim: "$scratch/consumer/krx_client") || fail "CMake client: $out"
[ "$out" = "ping 1 close 1" ] || fail "CMake client printed '$out'"

echo "== the Python package in the headless root"
# postinst byte-compiled it in the root, with Debian's py3compile.
for module in krx/__pycache__/__init__ krx/__pycache__/_port __pycache__/pytest_krx; do
  compgen -G "$hroot/$site/$module.cpython-*.pyc" >/dev/null ||
    fail "postinst did not byte-compile $module: $(find "$hroot/$site" -name '*.pyc')"
done
pywork=$scratch/python
mkdir -p "$pywork"
# Debian's interpreter, away from the source tree, finding krx and libkrx.so.1 in the
# root as it would in /usr.
py() {
  (cd "$pywork" && env -u KRX_LIBRARY PYTHONPATH="$hroot/$site" LD_LIBRARY_PATH="$hlib" \
     PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$@")
}
where=$(py -c '
import importlib.metadata, krx
lib = [l.split()[-1] for l in open("/proc/self/maps") if "libkrx" in l][0]
plugins = [e for e in importlib.metadata.entry_points(group="pytest11") if e.name == "krx"]
print(krx.__file__, lib, krx.__version__, importlib.metadata.version("krx"),
      [(e.value, e.dist.name) for e in plugins], sep="\n")
with krx.open(device="sim:") as p:
    p.ping()
    print(hex(p.identification()))
') || fail "import krx: $where"
mapfile -t where <<<"$where"
[[ ${where[0]} == "$hroot/$site/krx/__init__.py" ]] || fail "krx from ${where[0]}"
[[ ${where[1]} == "$hlib/"libkrx.so.1* ]] || fail "libkrx from ${where[1]}"
[ "${where[2]}" = "$version" ] || fail "krx.__version__ ${where[2]}"
[ "${where[3]}" = "$version" ] || fail "importlib.metadata.version('krx') ${where[3]}"
[ "${where[4]}" = "[('pytest_krx', 'krx')]" ] || fail "pytest11 entry points: ${where[4]}"
[ "${where[5]}" = 0x1e ] || fail "identification ${where[5]}"
shown=$(py -m pip show krx 2>&1) || fail "pip show krx: $shown"
grep -qx "Version: $version" <<<"$shown" && grep -qx "Location: $hroot/$site" <<<"$shown" ||
  fail "pip show krx: $shown"
# The plugin, loaded through its entry point: the fixture on COM3 of sim:.
cat >"$pywork/test_installed_plugin.py" <<'EOF'
def test_the_phone_answers(krx_port):
    krx_port.ping()
    assert (krx_port.port, krx_port.device) == (3, "sim:")
EOF
py -m pytest -q -p no:cacheprovider --krx-port 3 test_installed_plugin.py >"$pywork/pytest.out" 2>&1 ||
  fail "the installed plugin: $(cat "$pywork/pytest.out")"
grep -q "^1 passed" "$pywork/pytest.out" || fail "the installed plugin: $(cat "$pywork/pytest.out")"
status=0
serve_phone "$pywork" power=off
KRX_COM1=$phone_device py "$hroot/usr/share/doc/python3-krx/examples/station.py" \
  --contrast 44 >"$pywork/out" 2>"$pywork/err" || status=$?
[ $status -eq 0 ] || { cat "$pywork/err" >&2; fail "station.py: exit status $status"; }
[ "$(tail -n 1 "$pywork/out")" = "result: success" ] || fail "station.py: $(tail -n 1 "$pywork/out")"
stop_phone
grep -q '^eefull 5007: 2C 2C$' "$pywork/phone" || fail "station.py left: $(cat "$pywork/phone")"

echo "== contrast-adjust --batch from the desktop root"
work=$scratch/work
mkdir -p "$work"
status=0
serve_phone "$work" power=service
(cd "$work" && KRX_COM1=$phone_device LD_LIBRARY_PATH=$dlib "$droot/usr/bin/contrast-adjust" \
   --batch --port 1 --contrast 300 --log "$work/runs.log" >"$work/out" 2>"$work/err") || status=$?
[ $status -eq 0 ] || { cat "$work/err" >&2; fail "exit status $status"; }
[ "$(tail -n 1 "$work/out")" = "result: success" ] || fail "last line: $(tail -n 1 "$work/out")"
stop_phone
grep -q '^eefull 5007: 2C 2C$' "$work/phone" || fail "phone holds: $(cat "$work/phone")"
grep -q " port=COM1 device=\"rfc2217://127.0.0.1:[0-9]*\" ident=0x1E contrast=0x2C outcome=success popups=\"\" result=pass run_id=[0-9a-f-]* station=\"$(hostname)\" .* program=\"contrast-adjust $version\" library=\"$version\" .* contrast_written=0x2C contrast_read=0x2C reason=\"\"\$" \
  "$work/runs.log" || fail "run log: $(cat "$work/runs.log")"

echo "== krx-report on the records of contrast-adjust --db, from the roots"
status=0
serve_phone "$work" power=service
(cd "$work" && KRX_COM1=$phone_device LD_LIBRARY_PATH=$dlib "$droot/usr/bin/contrast-adjust" \
   --batch --port 1 --contrast 300 --db "$work/runs.sqlite" >/dev/null 2>"$work/err") || status=$?
stop_phone
[ $status -eq 0 ] || { cat "$work/err" >&2; fail "contrast-adjust --db: exit status $status"; }
"$rroot/usr/bin/krx-report" "$work/runs.sqlite" -o "$work/page.html" || fail "krx-report"
page=$(cat "$work/page.html")
grep -qF 'id="tile-runs">runs<b>1</b>' <<<"$page" || fail "krx-report's page: no run"
grep -qF 'id="tile-pass">pass<b>1</b>' <<<"$page" || fail "krx-report's page: no pass"

echo "== the first start as the menu starts it: the template copied, never over a file"
config=$scratch/config
status=0
XDG_CONFIG_HOME=$config LD_LIBRARY_PATH=$dlib "$droot/usr/bin/contrast-adjust" --user-config --batch \
  >"$scratch/first.out" 2>"$scratch/first.err" || status=$?
[ $status -eq 1 ] || fail "first start: exit status $status (no port chosen yet is 1)"
cmp -s "$config/krx/default.ini" "$droot/usr/share/krx/default.ini" ||
  fail "first start: no template in $config/krx: $(cat "$scratch/first.err")"
grep -qxF "First Call: Please select serial configuration first" "$scratch/first.err" ||
  fail "first start: $(cat "$scratch/first.err")"
printf '[Mobile]\nComPort = 1\n' >"$config/krx/default.ini"
XDG_CONFIG_HOME=$config KRX_COM1=sim: LD_LIBRARY_PATH=$dlib "$droot/usr/bin/contrast-adjust" \
  --user-config --batch >"$scratch/second.out" 2>&1 || fail "second start: $(cat "$scratch/second.out")"
[ "$(cat "$config/krx/default.ini")" = "$(printf '[Mobile]\nComPort = 1')" ] ||
  fail "the second start changed the file"

echo "== krx from the headless root, over its shared library"
out=$(LD_LIBRARY_PATH=$hlib "$hroot/usr/bin/krx" --device sim: ping --count 2) || fail "krx ping: $out"
[[ $out =~ ^"ping 1: answer in "[0-9.]+" ms"$'\n'"ping 2: answer in "[0-9.]+" ms"$'\n'"2 sent, 2 answered, 0% loss"$'\n'"round trip min/avg/max = "[0-9./]+" ms"$ ]] ||
  fail "krx ping printed '$out'"
LD_LIBRARY_PATH=$hlib "$here/../cli/completion_test.sh" "$hroot/usr/bin/krx" \
  "$hroot/usr/share/bash-completion/completions/krx" || fail "bash completion"

echo "== a port the operator may not open"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && getent group dialout >/dev/null; then
  chmod 755 "$scratch"  # mktemp's 0700 would keep the other user out of the tree
  tty=$scratch/ttyUSB0
  : >"$tty" && chgrp dialout "$tty" && chmod 660 "$tty"
  status=0
  (cd / && KRX_COM1=$tty LD_LIBRARY_PATH=$dlib setpriv --reuid=nobody --regid=nogroup --clear-groups \
     "$droot/usr/bin/contrast-adjust" --batch --port 1 --ini /nonexistent.ini \
     >"$scratch/denied.out" 2>"$scratch/denied.err") || status=$?
  [ $status -eq 1 ] || fail "denied port: exit status $status"
  for line in "... COM1 ($tty) did not open: permission denied" \
              "... $tty belongs to group dialout: join it with \"sudo usermod -aG dialout \$USER\", then log in again" \
              "Error: Can't Open Com Port"; do
    grep -qxF -- "$line" "$scratch/denied.err" || fail "denied port: no line '$line' in: $(cat "$scratch/denied.err")"
  done
  status=0
  (cd / && LD_LIBRARY_PATH=$hlib setpriv --reuid=nobody --regid=nogroup --clear-groups \
     "$hroot/usr/bin/krx" --device "$tty" ping >"$scratch/krx-denied.out" 2>"$scratch/krx-denied.err") || status=$?
  [ $status -eq 1 ] || fail "krx on a denied port: exit status $status"
  expected="krx: COM1 ($tty) did not open: permission denied
krx: $tty belongs to group dialout: join it with \"sudo usermod -aG dialout \$USER\", then log in again
krx: last error 0x00010001 in WComOpen: Could not open serial device"
  [ "$(cat "$scratch/krx-denied.err")" = "$expected" ] || fail "krx on a denied port: $(cat "$scratch/krx-denied.err")"
else
  echo "(left out: needs root, setpriv and the group dialout)"
fi

echo "== help, version, man pages, menu entry"
for prog in contrast-adjust krx-phonesim krx krx-report; do
  root=$hroot lib=$hlib
  [ "$prog" != contrast-adjust ] || root=$droot lib=$dlib
  [ "$prog" != krx-report ] || root=$rroot
  run() { LD_LIBRARY_PATH=$lib "$root/usr/bin/$prog" "$@"; }
  run --version >"$scratch/version"
  [ "$(head -n 1 "$scratch/version")" = "$prog (KRX) $version" ] ||
    fail "$prog --version: $(cat "$scratch/version")"
  grep -qF "\"KRX $version\"" <<<"$(zcat "$root/usr/share/man/man1/$prog.1.gz" | sed -n 1p)" ||
    fail "$prog.1 does not carry the version"
  run --help >"$scratch/help"
  head -n 1 "$scratch/help" | grep -q "^Usage: $prog " || fail "$prog --help: $(head -n 1 "$scratch/help")"
  zcat "$root/usr/share/man/man1/$prog.1.gz" >"$scratch/$prog.1"
  warnings=$(groff -man -Tutf8 -ww -z "$scratch/$prog.1" 2>&1)
  [ -z "$warnings" ] || fail "$prog.1: $warnings"
  # Every option of the help text is in the man page (troff writes \- for -); for
  # krx also the commands and their options.
  if [ "$prog" = krx ]; then
    for command in ping boot ident ports "ee create" "ee erase" "display contrast" "iq read"; do
      # shellcheck disable=SC2086
      run $command --help >>"$scratch/help"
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
man3=$hroot/usr/share/man/man3
[ -f "$hroot/usr/share/doc/libkrx-dev/html/index.html" ] || fail "missing the HTML reference"
# The symbols file names everything the library exports; each name has its page.
for name in $(awk '/^ / {sub(/@.*/, "", $1); print $1}' "$symbols"); do
  [ -f "$man3/$name.3.gz" ] || fail "no man page for $name"
done
# (A grep -q reads its text from a string, not a pipe: it ends at its first match, and
# a writer still writing, man or zcat, would then fail the pipeline, pipefail being set.)
page() { MANPAGER=cat MANWIDTH=200 man -M "$hroot/usr/share/man" 3 "$1" 2>&1; }
grep -q "^ *krx - The KRX service library" <<<"$(page krx)" || fail "man 3 krx: $(page krx | head -n 5)"
# A function's page is the page of its module.
grep -q "^ *krx_port - Port table and line configuration" <<<"$(page WComOpen)" ||
  fail "man 3 WComOpen: $(page WComOpen | head -n 5)"
grep -q "Opens COM(index+1) and returns its handle" <<<"$(page WComOpen)" ||
  fail "man 3 WComOpen lacks the function"
for p in "$man3"/krx*.3.gz; do
  warnings=$(zcat "$p" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$p"): $warnings"
done

desktop_file=$droot/usr/share/applications/krx-contrast-adjust.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop_file"
fi
grep -qx 'Exec=contrast-adjust --user-config' "$desktop_file" || fail "menu entry does not start contrast-adjust"
grep -qx 'Icon=krx-contrast-adjust' "$desktop_file" || fail "menu entry names another icon"

echo "== removal: prerm takes the byte-compiled files with it"
in_root "$hroot" --purge python3-krx >"$scratch/dpkg.log" 2>&1 || fail "dpkg --purge: $(cat "$scratch/dpkg.log")"
[ ! -e "$hroot/$site" ] || fail "left after removing python3-krx: $(find "$hroot/$site")"
in_root "$hroot" --purge krx-tools libkrx-dev libkrx1 >"$scratch/dpkg.log" 2>&1 ||
  fail "dpkg --purge: $(cat "$scratch/dpkg.log")"
left=$(find "$hroot/usr" -type f 2>/dev/null || true)
[ -z "$left" ] || fail "left after removing the packages: $left"
echo "packages ok: ${packages[*]} $version"

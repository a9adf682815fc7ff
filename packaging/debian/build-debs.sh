#!/usr/bin/env bash
# Makes the Debian packages of a build tree with dpkg's own tools, one package per
# install component of packaging/install.cmake: libkrx1, libkrx-dev, krx-tools,
# krx-contrast-adjust, krx-report and python3-krx, as PACKAGE_VERSION_ARCH.deb in OUT_DIR.
#     packaging/debian/build-debs.sh BUILD_DIR OUT_DIR
# The fields come from packaging/debian/control; dpkg-gensymbols checks libkrx1's
# symbols file (packaging/krx.symbols) against what the library exports, and
# dpkg-shlibdeps derives the packages' library dependencies from it, as a Debian
# build does: the programs depend on libkrx1 at the version their symbols need.
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
packaging=$(dirname "$here")
fail() { echo "build-debs: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
work=$(mktemp -d "${TMPDIR:-/tmp}/krx-debs.XXXXXX")
trap 'rm -rf "$work"' EXIT
packages=(libkrx1 libkrx-dev krx-tools krx-contrast-adjust krx-report python3-krx)

# A source tree's debian/ as dpkg-gencontrol reads it: the control file, and a
# changelog that gives the version.
cd "$work"
mkdir debian
cp "$here/control" debian/control
cat >debian/changelog <<EOF
krx ($version) unstable; urgency=medium

  * Version $version of the KRX service library and its programs.

 -- KRX developers <krx-dev@localhost>  $(date -R ${SOURCE_DATE_EPOCH:+-d @$SOURCE_DATE_EPOCH})
EOF

for pkg in "${packages[@]}"; do
  root=debian/$pkg
  DESTDIR=$work/$root cmake --install "$build" --prefix /usr --component "$pkg" --strip >/dev/null
  [ -n "$(find "$root" -type f -print -quit 2>/dev/null)" ] ||
    fail "$pkg: its component installs nothing (is its part of the build on?)"
  mkdir -p "$root/DEBIAN"
  for script in postinst prerm; do
    [ ! -f "$here/$pkg.$script" ] || install -m 755 "$here/$pkg.$script" "$root/DEBIAN/$script"
  done
  [ ! -f "$here/$pkg.triggers" ] || install -m 644 "$here/$pkg.triggers" "$root/DEBIAN/triggers"
done

# libkrx1's symbols file: exactly the names the library exports (-c4 fails on any
# name new or missing), each with the version that brought it.
dpkg-gensymbols -q -plibkrx1 -Pdebian/libkrx1 -v"$version" -c4 -I"$packaging/krx.symbols" \
  -Odebian/libkrx1/DEBIAN/symbols >/dev/null || fail "libkrx1: the symbols file differs from the library"

for pkg in "${packages[@]}"; do
  root=debian/$pkg
  : >"debian/$pkg.substvars"
  mapfile -t elfs < <(find "$root" -type f ! -path "$root/DEBIAN/*" -exec sh -c \
    'head -c 4 "$1" | grep -q "^.ELF"' _ {} \; -print | sort)
  if [ ${#elfs[@]} -gt 0 ]; then
    # libkrx.so.1 is found in libkrx1's tree, with its symbols file.
    dpkg-shlibdeps -T"debian/$pkg.substvars" -l"$work/debian/libkrx1/usr/lib" "${elfs[@]}" ||
      fail "$pkg: dpkg-shlibdeps"
  fi
  dpkg-gencontrol -p"$pkg" -P"$root" -T"debian/$pkg.substvars" || fail "$pkg: dpkg-gencontrol"
  (cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z |
     xargs -0 -r md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null || fail "$pkg: dpkg-deb"
done
for pkg in "${packages[@]}"; do
  ls "$out/${pkg}_${version}_"*.deb
done

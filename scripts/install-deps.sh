#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3
)
[ -f "$(dirname "$0")/extra-packages.txt" ] && mapfile -t -O ${#packages[@]} packages < <(grep -v '^#' "$(dirname "$0")/extra-packages.txt" | sed '/^$/d')

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# A package of another architecture (wine32:i386, which runs the 32-bit Windows
# build) needs that architecture in dpkg's list first; apt-get update below then
# reads its package lists.
for p in "${packages[@]}"; do
  [[ $p == *:* ]] || continue
  arch=${p##*:}
  if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "adding the architecture $arch" >&2
    "${as_root[@]}" dpkg --add-architecture "$arch"
  fi
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

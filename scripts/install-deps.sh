#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Brings a Debian 12 machine to everything the build and the tests need. Idempotent: a second run
# only checks and returns, and needs no root when nothing is missing.
set -euo pipefail

say() { printf 'install-deps: %s\n' "$*"; }
die() { printf 'install-deps: error: %s\n' "$*" >&2; exit 1; }

command -v dpkg-query >/dev/null 2>&1 || die "dpkg-query not found: this script needs Debian 12"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine64
  glslang-tools spirv-tools libvulkan-dev mesa-vulkan-drivers vulkan-tools
  libimgui-dev libstb-dev fonts-font-awesome fonts-dejavu-core
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm
  zlib1g-dev
  imagemagick
  universal-ctags clang-format
  chromium
)
PINNED=libparallel-hashmap-dev

missing=()
for p in "${PACKAGES[@]}" "$PINNED"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || die "missing: ${missing[*]}; run as root to install them (apt-get)"
  command -v apt-get >/dev/null 2>&1 || die "apt-get not found: this script needs Debian 12"
  # parallel-hashmap is only in Debian 13: take that one header-only package from trixie and keep
  # everything else on bookworm. The source and its pin are added once, and only when needed.
  trixie=/etc/apt/sources.list.d/brelmo-trixie.sources
  if [[ " ${missing[*]} " == *" $PINNED "* ]] && [ ! -f "$trixie" ]; then
    cat > "$trixie" <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  if [ -f "$trixie" ] && [ ! -f /etc/apt/preferences.d/brelmo-trixie ]; then
    cat > /etc/apt/preferences.d/brelmo-trixie <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: -10

Package: libparallel-hashmap-dev
Pin: release n=trixie
Pin-Priority: 990
PIN
  fi
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || die "apt-get update failed"
  plain=()
  for p in "${missing[@]}"; do [ "$p" = "$PINNED" ] || plain+=("$p"); done
  if [ "${#plain[@]}" -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${plain[@]}" >/dev/null || die "apt-get install failed"
  fi
  if [[ " ${missing[*]} " == *" $PINNED "* ]]; then
    apt-get install -y -qq --no-install-recommends -t trixie "$PINNED" >/dev/null \
      || die "could not install $PINNED from Debian 13"
  fi
fi

[ -f /usr/include/parallel_hashmap/phmap.h ] || die "parallel-hashmap headers missing after install"
command -v x86_64-w64-mingw32-g++-posix >/dev/null || die "mingw-w64 posix compiler missing"
[ -x /usr/lib/wine/wine64 ] || die "wine64 missing"
# The wine prefix that the Windows tests run in (cmake/wine-run.sh uses the same path).
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${WINEPREFIX:-$root/build/wineprefix}
if [ ! -f "$prefix/system.reg" ]; then
  say "preparing the wine prefix in $prefix"
  mkdir -p "$prefix"
  booted=false
  for attempt in 1 2 3; do
    if WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= /usr/lib/wine/wine64 wineboot -i \
      >/dev/null 2>&1; then
      booted=true
      break
    fi
    # A first boot sometimes fails after writing the prefix (seen once in a fresh clone): stop the
    # prefix's server and boot again, which finishes it.
    say "wineboot failed (attempt $attempt), trying again"
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -w 2>/dev/null || true
  done
  $booted || die "wineboot failed in $prefix"
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -w 2>/dev/null || true
fi
say "dependencies present"

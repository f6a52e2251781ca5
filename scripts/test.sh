#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the Linux and Windows presets and runs every test: the Linux
# suite natively, the Windows suite under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
export MESA_SHADER_CACHE_DIR=$PWD/build/mesa-cache
for preset in linux windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
status=0
ctest --preset linux -j "$jobs" || status=1
# One wine server for the whole Windows suite instead of one start per test program.
export WINEPREFIX=$PWD/build/wineprefix WINEDEBUG=-all
/usr/lib/wine/wineserver -p 2>/dev/null || true
ctest --preset windows -j "$jobs" || status=1
/usr/lib/wine/wineserver -k 2>/dev/null || true
# Named objects of the registries' Linux stand-in outlive the test processes.
rm -f /dev/shm/Local*Brelmo.CrossAddon.* 2>/dev/null || true
exit $status

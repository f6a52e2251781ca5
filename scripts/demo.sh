#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds both add-ons, loads the Linux one into the simulated host and prints the host's log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
export MESA_SHADER_CACHE_DIR=$PWD/build/mesa-cache
for preset in linux windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target brelmo_addon brelmo-sim
done
echo "Windows add-on: build/windows/addon/brelmo-tarnveilhdrdemo.addon64"
build/linux/host/brelmo-sim build/linux/addon/brelmo-tarnveilhdrdemo.addon64

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds both add-ons and runs the demo: the stand-in game's HDR frame on the software GPU,
# without the add-on and with the Linux add-on loaded in each mode. Output: out/demo/ (open
# index.html). Installs only what is missing, which alone needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
export MESA_SHADER_CACHE_DIR=$PWD/build/mesa-cache
# The configure's "Shaders:" line says which containers the add-on carries.
configured=$(cmake --preset windows)
grep -E '^-- Shaders:' <<<"$configured" || true
cmake --build --preset windows -j "$jobs" --target brelmo_addon
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target brelmo_addon brelmo-demo brelmo-containers
build/linux/demo/brelmo-demo out/demo build/linux/addon/brelmo-tarnveilhdrdemo.addon64
# What the DLL for the game carries, and what that means in a Direct3D 12 game.
echo "The Windows add-on for the game, and the shader containers it carries:"
build/linux/host/brelmo-containers build/windows/addon/brelmo-tarnveilhdrdemo.addon64

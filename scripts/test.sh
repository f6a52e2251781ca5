#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the Linux and Windows presets and runs every test: the Linux
# suite natively, the Windows suite under wine, the Linux suite under the sanitizers, and the
# fuzzers for FUZZ_SECONDS each (30 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
# First, as it takes a second: every include points down the layers (README: Layers).
bash scripts/check-layers.sh
bash scripts/install-deps.sh
# Every function of the framework stays under 90 lines: fails the run before anything is built.
bash scripts/check-function-length.sh
# Every C++ file is as the committed .clang-format writes it.
bash scripts/check-format.sh
jobs=$(nproc)
export MESA_SHADER_CACHE_DIR=$PWD/build/mesa-cache
for preset in linux windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
status=0
ctest --preset linux -j "$jobs" || status=1
# The build's DXIL branch without DXC: the add-on built with the DXC stand-in carries SPIR-V and
# DXIL test containers, each checked as it is embedded, and the lister finds all eight.
cmake --preset linux-dxc-standin >/dev/null
cmake --build --preset linux-dxc-standin -j "$jobs" --target brelmo_addon
listed=$(build/linux/host/brelmo-containers build/linux-dxc-standin/addon/brelmo-tarnveilhdrdemo.addon64)
echo "$listed"
grep -q "4 SPIR-V modules (Vulkan), 4 DXIL containers (Direct3D 12): the DXIL are test containers" <<<"$listed" ||
  { echo "test: the stand-in build does not carry both containers"; status=1; }
# One wine server for the whole Windows suite instead of one start per test program.
export WINEPREFIX=$PWD/build/wineprefix WINEDEBUG=-all
/usr/lib/wine/wineserver -p 2>/dev/null || true
# One start first, alone: it brings the prefix and the server up before many programs ask at once.
cmake/wine-run.sh build/windows/tests/addon_bare_process_test.exe --gtest_list_tests >/dev/null 2>&1 || true
wine_jobs=$(( jobs < 8 ? jobs : 8 ))
# A test whose program wine could not start ("wine client error ... Connection reset by peer",
# seen only on a loaded machine) runs once more; a test that fails in its own code fails twice.
ctest --preset windows -j "$wine_jobs" --repeat until-pass:2 || status=1
/usr/lib/wine/wineserver -k 2>/dev/null || true
# The Linux suite again under the address and undefined-behaviour sanitizers and under the
# thread sanitizer, then every fuzzer for a short bounded time.
for preset in linux-asan linux-tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# Leaks are left to the fuzzers, which keep the framework loaded: unloading an add-on module
# (dlclose) leaves what its static initialisers allocated unreachable, with frames that can no
# longer be symbolised or suppressed by name.
ASAN_OPTIONS=detect_leaks=0 ctest --preset linux-asan -j "$jobs" || status=1
# Mesa's software driver is not instrumented and synchronises its own threads: what such modules
# do is left out of the thread sanitizer's view, everything of ours stays in it.
TSAN_OPTIONS=ignore_noninstrumented_modules=1 ctest --preset linux-tsan -j "$jobs" || status=1
FUZZ_SECONDS=${FUZZ_SECONDS:-30} bash scripts/fuzz.sh || status=1
# What ended test processes left of the registries' Linux stand-in; nothing of running ones.
bash scripts/remove-stale-objects.sh
exit $status

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the release preset and runs the benchmarks: each program
# prints Google Benchmark's table, then its summary of medians against the baseline of the same
# run. Extra arguments go to every program (for example --benchmark_filter=Draw).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
build=${BRELMO_BENCH_BUILD:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target addon_bench framework_bench baseline_bench scale_bench gpu_bench
repetitions=${BRELMO_BENCH_REPETITIONS:-9}
status=0
# gpu_bench runs the programs on the software GPU; its Mesa cache stays in the build tree.
export MESA_SHADER_CACHE_DIR=${MESA_SHADER_CACHE_DIR:-$PWD/$build/mesa-cache}
for program in framework_bench addon_bench scale_bench gpu_bench; do
  echo "== $program"
  # Repetitions of all cases interleaved at random: the medians of an add-on case and of its
  # baseline are then taken over the same stretch of time, on a machine whose speed drifts.
  "$build/bench/$program" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@" &
  pid=$!
  wait "$pid" || status=1
  # The registries' Linux stand-in keeps a process's mappings to its end: what it left goes.
  bash scripts/remove-stale-objects.sh
done
exit $status

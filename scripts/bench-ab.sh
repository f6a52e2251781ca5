#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares add-on builds in one addon_bench program, alternating them round by round, so that every
# build meets the same stretches of this machine's drifting speed. Prints each round's summary.
# Usage: scripts/bench-ab.sh <addon_bench> <filter> <rounds> <add-on> <add-on> ...
# BRELMO_BENCH_CPU=<n> runs every program on that core alone (taskset): steadier figures for the
# one-thread cases; leave it unset for the thread loops.
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 <addon_bench> <filter> <rounds> <add-on> [<add-on> ...]" >&2
  exit 2
fi
program=$1
filter=$2
rounds=$3
shift 3
pin=()
if [ -n "${BRELMO_BENCH_CPU:-}" ]; then pin=(taskset -c "$BRELMO_BENCH_CPU"); fi
for round in $(seq 1 "$rounds"); do
  for addon in "$@"; do
    echo "== round $round: $addon ($(date -u +%H:%M:%S) UTC, load $(cut -d' ' -f1 /proc/loadavg))"
    BRELMO_ADDON=$addon ${pin[@]+"${pin[@]}"} "$program" --benchmark_filter="$filter" --benchmark_repetitions=5 \
      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true 2>&1 |
      sed -n '/^case (medians)/,/^$/p' | grep -v '^$'
  done
done

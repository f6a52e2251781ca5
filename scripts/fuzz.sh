#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets and runs each for a bounded time on a copy of its seed corpus;
# fails on a crash, a leak or a sanitizer report. FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target brelmo_fuzzers
status=0
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  cp -r fuzz/corpus/"$name"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$work" >build/fuzz/"$name".log 2>&1; then
    echo "fuzz: $name FAILED, see build/fuzz/$name.log"
    tail -n 30 build/fuzz/"$name".log
    status=1
  fi
done
bash scripts/remove-stale-objects.sh  # only what ended processes left
exit $status

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every project include points down the layers of the README's table: a file may include only
# the folders its own folder's row allows (its own folder always). Test-only libraries
# (GoogleTest, Google Benchmark) stay in tests/ and bench/. Prints each include that points the
# wrong way and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders it may include, most specific row first (the first row that matches wins).
rules=(
  "platform/: platform/"
  "utils/common/: platform/"
  "utils/cross_addon/: platform/ utils/common/"
  "utils/pipeline_layout/: platform/ utils/common/ utils/cross_addon/"
  "utils/descriptor_table/: platform/ utils/common/ utils/cross_addon/"
  "utils/pipeline/: platform/ utils/common/ utils/cross_addon/ utils/pipeline_layout/"
  "utils/state/: platform/ utils/common/ utils/cross_addon/ utils/pipeline_layout/ utils/pipeline/"
  "utils/shader/: platform/ utils/common/ utils/cross_addon/ utils/pipeline_layout/ utils/pipeline/ utils/state/"
  "utils/command_action/: platform/ utils/common/ utils/cross_addon/ utils/pipeline_layout/ utils/pipeline/ utils/state/"
  "utils/settings/: platform/ utils/common/"
  "mods/: platform/ utils/"
  "mod/: platform/ utils/ mods/ shaders/"
  "addon/: platform/ utils/ mods/ mod/ shaders/"
  "census/: platform/ utils/"
  "census_addon/: platform/ utils/ census/"
  "shaders/: "
  "reference/: "
  "host/: platform/ utils/common/"
  "support/: platform/"
  "standin_game/: host/"
  "demo/: platform/ mod/ host/ standin_game/ reference/"
  "bench/: platform/ utils/ mods/ mod/ shaders/ census/ host/ standin_game/ reference/ support/"
  "fuzz/: platform/ utils/ mods/ mod/ shaders/ census/ host/ support/"
  "tests/: platform/ utils/ mods/ mod/ addon/ shaders/ census/ census_addon/ reference/ host/ standin_game/ demo/ support/"
)
# The first row whose folder starts the path.
row_of() {
  local r
  for r in "${rules[@]}"; do
    if [[ "$1" == "${r%%:*}"* ]]; then
      echo "$r"
      return
    fi
  done
}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    '*.h' '*.hpp' '*.cpp' '*.hlsl' '*.hlsli' '*.vert' '*.frag')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \
    -o -name '*.hlsl' -o -name '*.hlsli' -o -name '*.vert' -o -name '*.frag' \) -print | sed 's|^\./||')
fi

failures=0
declare -A rule_of_folder=()
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]*)[">]'
while IFS= read -r match; do
  file=${match%%:*}
  rest=${match#*:}
  line=${rest%%:*}
  text=${rest#*:}
  [[ "$text" =~ $include_pattern ]] || continue
  kind=${BASH_REMATCH[1]}
  target=${BASH_REMATCH[2]}
  folder=${file%/*}
  if [[ -z "${rule_of_folder[$folder]+set}" ]]; then rule_of_folder[$folder]=$(row_of "$file"); fi
  rule=${rule_of_folder[$folder]}
  if [[ -z "$rule" ]]; then
    echo "check-layers: $file: its folder has no row in the layers table"
    failures=$((failures + 1))
    continue
  fi
  own=${rule%%:*}
  if [[ "$kind" == "<" ]]; then
    if [[ "$own" != tests/ && "$own" != bench/ && "$target" =~ ^(gtest|gmock|benchmark)/ ]]; then
      echo "check-layers: $file:$line includes <$target>: only tests/ and bench/ use the test libraries"
      failures=$((failures + 1))
    fi
    continue
  fi
  # A name without a folder is a file next to the includer (the shader sources do this).
  if [[ "$target" != */* && -e "$folder/$target" ]]; then continue; fi
  read -r -a allowed <<< "${rule#*:}"
  ok=0
  for prefix in "$own" "${allowed[@]}"; do
    if [[ "$target" == "$prefix"* ]]; then
      ok=1
      break
    fi
  done
  if [[ $ok == 0 ]]; then
    echo "check-layers: $file:$line includes \"$target\": $own may include only ${allowed[*]:-its own folder}"
    failures=$((failures + 1))
  fi
done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include' "${files[@]}" || true)

if [[ $failures != 0 ]]; then
  echo "check-layers: $failures include(s) point the wrong way (README: Layers)"
  exit 1
fi
echo "check-layers: every include points down the layers"

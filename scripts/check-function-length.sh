#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a function of the framework (utils/, mods/, addon/, census/, census_addon/) is 90 lines or longer, and lists
# the offenders, longest first. Needs universal-ctags (scripts/install-deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
LIMIT=90

command -v ctags >/dev/null 2>&1 || { echo "check-function-length: ctags not found (universal-ctags)" >&2; exit 1; }
# One line per function: name (may hold spaces, as "operator <<"), file, first line, last line;
# so the fields are taken from the end.
listing=$(ctags -R --languages=C++ --langmap=C++:+.h --kinds-C++=f --fields=+ne -x \
  --_xformat='%N %F %n %{end}' utils mods addon census census_addon)
[ -n "$listing" ] || { echo "check-function-length: ctags listed no functions" >&2; exit 1; }
awk -v limit="$LIMIT" '
  $NF ~ /^[0-9]+$/ && $(NF - 1) ~ /^[0-9]+$/ {
    name = $1; for (i = 2; i <= NF - 3; ++i) name = name " " $i
    lines = $NF - $(NF - 1) + 1
    if (lines >= limit) {
      printf "check-function-length: too long (%d lines or more): %d %s %s:%d\n", limit, lines, name, $(NF - 2), $(NF - 1) > "/dev/stderr"
      failed = 1
    }
    if (lines > max) { max = lines; longest = name }
  }
  END {
    printf "check-function-length: longest function: %s, %d lines (limit: under %d)\n", longest, max, limit
    exit failed
  }' <<<"$listing"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a function of the framework (utils/, mods/, addon/) is 90 lines or longer, and lists
# the offenders, longest first. Needs universal-ctags (scripts/install-deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
LIMIT=90
# TEMPORARY: the three functions being split on other branches. Remove this list once they land.
ALLOWED=(OnCreatePipelineLayout OnInitPipelineLayout BindViews)
[ "${1:-}" = "--no-allow-list" ] && ALLOWED=()

command -v ctags >/dev/null 2>&1 || { echo "check-function-length: ctags not found (universal-ctags)" >&2; exit 1; }
# One line per function: name (may hold spaces, as "operator <<"), file, first line, last line;
# so the fields are taken from the end.
listing=$(ctags -R --languages=C++ --langmap=C++:+.h --kinds-C++=f --fields=+ne -x \
  --_xformat='%N %F %n %{end}' utils mods addon)
[ -n "$listing" ] || { echo "check-function-length: ctags listed no functions" >&2; exit 1; }
report=$(awk -v limit="$LIMIT" -v allowed="${ALLOWED[*]:-}" '
  BEGIN { n = split(allowed, a, " "); for (i = 1; i <= n; ++i) ok[a[i]] = 1 }
  {
    end = $NF; start = $(NF - 1); file = $(NF - 2)
    name = $1; for (i = 2; i <= NF - 3; ++i) name = name " " $i
    if (end !~ /^[0-9]+$/ || start !~ /^[0-9]+$/) next
    lines = end - start + 1
    if (lines >= limit) printf "%d %s %s:%d%s\n", lines, name, file, start, (name in ok ? " (allowed for now)" : "")
  }' <<<"$listing" | sort -rn)
status=0
if [ -n "$report" ]; then
  while read -r line; do
    case "$line" in
      *"(allowed for now)") echo "check-function-length: $line" ;;
      *) echo "check-function-length: too long ($LIMIT lines or more): $line" >&2; status=1 ;;
    esac
  done <<<"$report"
fi
awk -v allowed="${ALLOWED[*]:-}" '
  BEGIN { n = split(allowed, a, " "); for (i = 1; i <= n; ++i) ok[a[i]] = 1 }
  $NF ~ /^[0-9]+$/ {
    name = $1; for (i = 2; i <= NF - 3; ++i) name = name " " $i
    lines = $NF - $(NF - 1) + 1
    if (lines > max) { max = lines; longest = name }
    if (!(name in ok) && lines > max_checked) { max_checked = lines; longest_checked = name }
  }
  END {
    printf "check-function-length: longest function: %s, %d lines", longest, max
    if (longest_checked != longest) printf "; outside the allow-list: %s, %d lines", longest_checked, max_checked
    printf " (limit: under %d)\n", '"$LIMIT"'
  }' <<<"$listing"
exit $status

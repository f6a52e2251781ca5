#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Removes the registries' named objects (Linux stand-in, /dev/shm) that ended processes of this
# pid namespace left. An object whose process still runs is never touched, whoever runs it;
# objects of other namespaces are left alone, since their processes cannot be seen from here.
set -uo pipefail
ns=$(readlink /proc/self/ns/pid | tr -dc '0-9')
[ -n "$ns" ] || exit 0
for object in /dev/shm/Local?Brelmo.CrossAddon.*.ns"$ns"; do
  [ -e "$object" ] || continue
  name=${object#/dev/shm/Local?Brelmo.CrossAddon.}
  pid=${name%%.*}
  case $pid in '' | *[!0-9]*) continue ;; esac
  [ -d "/proc/$pid" ] || rm -f -- "$object"
done
# Names without a namespace come from builds before names carried one: removed when their
# process is gone from this namespace.
for object in /dev/shm/Local?Brelmo.CrossAddon.*; do
  [ -e "$object" ] || continue
  case $object in *.ns[0-9]*) continue ;; esac
  name=${object#/dev/shm/Local?Brelmo.CrossAddon.}
  pid=${name%%.*}
  case $pid in '' | *[!0-9]*) continue ;; esac
  [ -d "/proc/$pid" ] || rm -f -- "$object"
done
exit 0

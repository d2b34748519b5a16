#!/bin/sh
# Fails unless the Linux plugin library exports exactly the functions listed
# in plugin/exports.txt, and the host header binds exactly those.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
expected=$(sort "$root/plugin/exports.txt" | tr '\n' ' ' | sed 's/ $//')
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
bound=$(sed -n 's/.*bind(e\.[A-Za-z]*, "\([A-Za-z]*\)"[,)].*/\1/p' "$root/plugin/wcxhead.h" | sort | tr '\n' ' ' | sed 's/ $//')
for what in "exports of $1:$actual" "names the host header binds:$bound"; do
  if [ "${what#*:}" != "$expected" ]; then
    echo "unexpected ${what%%:*}"
    echo "  want: $expected"
    echo "  have: ${what#*:}"
    exit 1
  fi
done

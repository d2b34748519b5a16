#!/bin/sh
# check-no-test-code.sh LIBRARY... — fails when a plugin library holds a symbol
# of the tests' write faults: they live in test code and are linked into the
# test programs alone. Reads ELF and PE files alike.
set -e
pattern='Fault|Countdown|OperationsCounted'
for lib in "$@"; do
  symbols=$(nm -a "$lib" 2>/dev/null; nm -D "$lib" 2>/dev/null) || true
  [ -n "$symbols" ] || { echo "$lib: no symbols to check (missing or stripped)"; exit 1; }
  if found=$(printf '%s\n' "$symbols" | grep -E "$pattern"); then
    echo "$lib holds test code:"
    printf '%s\n' "$found"
    exit 1
  fi
done

#!/bin/sh
# Fails unless the Linux plugin exports exactly the ten functions.
set -e
expected="CanYouHandleThisFile CloseArchive DeleteFiles GetPackerCaps OpenArchive PackFiles ProcessFile ReadHeader SetChangeVolProc SetProcessDataProc"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "unexpected exports in $1:"
  echo "  want: $expected"
  echo "  have: $actual"
  exit 1
fi

#!/bin/sh
# Runs a benchmark from bench/ after building and installing what it compares
# against. Usage: scripts/bench.sh list|extract|delete|add|pack|scale|edit [--full | --lopsided] [--runs N]
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}/bench
what=${1:?usage: scripts/bench.sh list|extract|delete|add|pack|scale|edit [--full] [--runs N]}
shift

"$root/scripts/deps.sh" python3 time zip unzip p7zip-full 7zip pigz
# The tests are not needed here: building them would only slow every run.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPAK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
exec python3 "$root/bench/${what}_bench.py" "$build" "$@"

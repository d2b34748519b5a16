#!/bin/sh
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer,
# leak checks), replays the saved inputs of every target, then fuzzes each for
# FUZZ_SECONDS (default 60) from a seed corpus our own code writes.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}/fuzz
seconds=${FUZZ_SECONDS:-60}

"$root/scripts/deps.sh" clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DPAK_FUZZ=ON -DPAK_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target make_seeds \
  $(cd "$root/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//; s/^/--target /')

rm -rf "$build/seeds" && mkdir -p "$build/seeds" "$build/artifacts"
"$build/fuzz/make_seeds" "$build/seeds"

for source in "$root"/fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  target="$build/fuzz/$name"
  saved="$root/fuzz/regressions/$name"
  if [ -d "$saved" ] && [ -n "$(ls "$saved")" ]; then
    echo "== $name: replaying $(ls "$saved" | wc -l) saved inputs"
    "$target" "$saved"/* >"$build/$name-replay.log" 2>&1 || { cat "$build/$name-replay.log"; exit 1; }
  fi
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name: fuzzing for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=8192 -timeout=30 -rss_limit_mb=2048 \
    -dict="$root/fuzz/pak.dict" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$corpus" "$build/seeds/$name" >"$build/$name.log" 2>&1 || {
      tail -40 "$build/$name.log"
      echo "$name found a failure; the input is in $build/artifacts/"
      exit 1
    }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$name.log" | tr '\n' ' '
  echo
done

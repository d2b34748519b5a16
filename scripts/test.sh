#!/bin/sh
# Builds everything and runs every test: the unit and ABI tests, the same
# under AddressSanitizer and UndefinedBehaviorSanitizer, handles extracting
# at once under ThreadSanitizer, the Windows DLLs' ABI tests under Wine, and
# the fuzz targets for a bounded time.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/deps.sh"

echo "== layout"
"$root/scripts/check-floors.sh"

echo "== build and test"
cmake -S "$root" -B "$build/main" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/main" -j "$jobs"
"$root/scripts/check-exports.sh" "$build/main/pak.wcx"
"$root/scripts/check-exports.sh" "$build/main/linux-host/pak.wcx"
"$root/scripts/check-no-test-code.sh" "$build/main/pak.wcx" "$build/main/linux-host/pak.wcx"
ctest --test-dir "$build/main" -j "$jobs" --output-on-failure

echo "== sanitizers"
cmake -S "$root" -B "$build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DPAK_SANITIZE=ON >/dev/null
cmake --build "$build/sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$build/sanitize" -j "$jobs" --output-on-failure

echo "== threads"
# Several handles extracting at once under ThreadSanitizer, through the
# exports and as pak extract drives them, and packing in blocks on several
# threads: only those and the plugin are built, to keep the time down (a
# report fails the run).
cmake -S "$root" -B "$build/tsan" -DCMAKE_BUILD_TYPE=Debug -DPAK_TSAN=ON >/dev/null
cmake --build "$build/tsan" -j "$jobs" --target abi_tests pak pakcli block_check
export TSAN_OPTIONS=halt_on_error=1
"$build/tsan/block_check"
"$build/tsan/abi_tests" "$build/tsan/pak.wcx" --filter concurrent_handles
sh "$root/tests/cli/extract_threads_test.sh" "$build/tsan/pak" "$build/main/tests/cli/cli_fixtures" \
  "$build/main/tests/cli/shim.wcx" "$build/main/linux-host/pak.wcx"
unset TSAN_OPTIONS

echo "== windows"
BUILD_DIR="$build" "$root/scripts/windows-test.sh"

echo "== fuzzing"
BUILD_DIR="$build" "$root/scripts/fuzz.sh"

echo "== all tests passed"

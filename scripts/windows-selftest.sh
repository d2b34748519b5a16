#!/bin/bash
# windows-selftest.sh — smoke test of the Windows build and Wine test
# environment (not of the product).  Run as root by the test command:
#
#   scripts/windows-selftest.sh            # build folder: $BUILD or ./build
#
# Installs what is missing (scripts/wine-setup.sh), builds
# scripts/selftest-windows for i686 and x86_64 with cmake/mingw-*.cmake,
# checks the DLLs and EXEs with scripts/check-pe.sh, runs both EXEs under
# Wine (directly and through ctest), and checks that a fixed-offset TZ
# reaches a Wine process.  Ends with "windows-selftest: N passed, M failed";
# exit 0 only when nothing failed.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$repo/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)

passed=0
failed=0
ok()   { echo "ok   - $*"; passed=$((passed + 1)); }
nok()  { echo "FAIL - $*"; failed=$((failed + 1)); }
step() { local name=$1; shift; if "$@"; then ok "$name"; else nok "$name"; fi; }
finish() {
    echo "windows-selftest: $passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit
}

"$repo/scripts/wine-setup.sh" || { nok "wine-setup.sh"; finish; }

build_arch() { # i686|x86_64
    local dir=$build/selftest-windows-$1
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$repo/scripts/selftest-windows" -B "$dir" \
            -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-$1.cmake" \
            -DCMAKE_BUILD_TYPE=Release >"$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
    fi
    cmake --build "$dir" -j 2 >>"$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
}

for arch in i686 x86_64; do
    step "build $arch" build_arch $arch || true
done

d32=$build/selftest-windows-i686
d64=$build/selftest-windows-x86_64
step "check-pe i686 DLL"   "$repo/scripts/check-pe.sh" --bits 32 "$d32/selftest.dll" StRoundTrip StZlibVersion
step "check-pe x86_64 DLL" "$repo/scripts/check-pe.sh" --bits 64 "$d64/selftest.dll" StRoundTrip StZlibVersion
step "check-pe i686 EXE"   "$repo/scripts/check-pe.sh" --bits 32 "$d32/selftest_host.exe"
step "check-pe x86_64 EXE" "$repo/scripts/check-pe.sh" --bits 64 "$d64/selftest_host.exe"

# shellcheck source=wine-env.sh
WINE_BUILD_DIR=$build . "$repo/scripts/wine-env.sh" || { nok "wine-env.sh"; finish; }
trap wine_stop EXIT

step "run i686 EXE under wine (qemu)" wine_expect_pass "$d32/selftest_host.exe"
step "run x86_64 EXE under wine64"    wine_expect_pass "$d64/selftest_host.exe"

# The CMAKE_CROSSCOMPILING_EMULATOR route (scripts/wine-run), output piped.
ctest_arch() {
    WINE_BUILD_DIR=$build ctest --test-dir "$1" --output-on-failure 2>&1 | sed 's/^/  | /'
}
step "ctest i686"   ctest_arch "$d32"
step "ctest x86_64" ctest_arch "$d64"

# A fixed-offset TZ in the environment must change local time inside Wine:
# POSIX form, sign inverted (UTC-2 = two hours east of UTC).
tz_check() { # exe TZ expected_minutes expected_crt_hhmm
    local out
    out=$(TZ=$2 wine_capture "$1" --tz) || return 1
    echo "$out" | sed 's/^/  | /'
    grep -qx "filetime_offset_jan=$3" <<<"$out" && grep -qx "crt_localtime_jan=$4" <<<"$out"
}
step "TZ=UTC-2 in i686 process"   tz_check "$d32/selftest_host.exe" UTC-2 120 14:00
step "TZ=UTC+5 in x86_64 process" tz_check "$d64/selftest_host.exe" UTC+5 -300 07:00

finish

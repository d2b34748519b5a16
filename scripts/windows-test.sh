#!/bin/sh
# Builds the Windows plugin (pak.wcx, 32-bit; pak.wcx64, 64-bit), pak.exe and
# the ABI tests with MinGW-w64, checks what the DLLs export and import, and
# runs the ABI tests under Wine against each DLL in two time zones.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)

"$root/scripts/wine-setup.sh"

exports="OpenArchive ReadHeader ProcessFile CloseArchive PackFiles DeleteFiles GetPackerCaps SetChangeVolProc SetProcessDataProc CanYouHandleThisFile"
for arch in i686 x86_64; do
  dir=$build/win-$arch
  echo "== windows $arch: build"
  cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  if grep -E "warning:" "$dir.log"; then echo "compiler warnings in the $arch build"; exit 1; fi
done
"$root/scripts/check-pe.sh" --bits 32 "$build/win-i686/pak.wcx" $exports
"$root/scripts/check-pe.sh" --bits 64 "$build/win-x86_64/pak.wcx64" $exports
for arch in i686 x86_64; do
  bits=$([ $arch = i686 ] && echo 32 || echo 64)
  for exe in abi_tests.exe pak.exe; do "$root/scripts/check-pe.sh" --bits $bits "$build/win-$arch/$exe"; done
done

WINE_BUILD_DIR=$build . "$root/scripts/wine-env.sh"
trap wine_stop EXIT

# The test programs find the DLL beside them; Wine runs them from there.
run_abi() { # arch dll tz offset-minutes
  echo "== windows $1: ABI tests against $2 with TZ=$3"
  (cd "$build/win-$1" && TZ=$3 wine_expect_pass abi_tests.exe "$2" --utc-offset-minutes "$4")
}
run_abi i686 pak.wcx UTC 0
run_abi i686 pak.wcx UTC-2 120
run_abi x86_64 pak.wcx64 UTC 0
run_abi x86_64 pak.wcx64 UTC-2 120

# pak.exe as a user runs it: pack a folder, list the archive, extract it.
smoke() { # arch
  echo "== windows $1: pak.exe add, list, extract"
  dir=$build/win-$1
  rm -rf "$dir/smoke" && mkdir -p "$dir/smoke/src/docs/deep" && cd "$dir/smoke"
  printf 'hello\n' >src/a.txt
  head -c 300000 /dev/urandom >src/docs/noise.bin
  : >src/docs/deep/empty.txt
  wine_run ../pak.exe add smoke.pak -C src a.txt docs >/dev/null 2>&1 || { echo "pak.exe add failed"; return 1; }
  wine_capture ../pak.exe list smoke.pak >list.txt || { cat list.txt; return 1; }
  grep -q 'docs\\deep\\empty.txt' list.txt || { cat list.txt; return 1; }
  wine_run ../pak.exe extract smoke.pak -C out >/dev/null 2>&1 || { echo "pak.exe extract failed"; return 1; }
  diff -r src out
}
(smoke i686)
(smoke x86_64)

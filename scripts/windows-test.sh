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

exports=$(tr "\n" " " <"$root/plugin/exports.txt")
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
"$root/scripts/check-no-test-code.sh" "$build/win-i686/pak.wcx" "$build/win-x86_64/pak.wcx64"
for arch in i686 x86_64; do
  bits=$([ $arch = i686 ] && echo 32 || echo 64)
  "$root/scripts/check-pe.sh" --bits $bits "$build/win-$arch/abi_tests.exe"
  # pak.exe makes its staging folder private through advapi32
  CHECK_PE_ALLOW_IMPORTS=advapi32.dll "$root/scripts/check-pe.sh" --bits $bits "$build/win-$arch/pak.exe"
done

# A UTF-8 locale, so that Wine can give files any name; Wine takes it for
# US English, whose ANSI code page, 1252, the wide tests assume (they check).
export LANG=C.UTF-8
unset LC_ALL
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
# Paths counted in characters where a name's characters take more than one
# byte: the ANSI code page UTF-8 (65001, which Wine gives Hindi) and
# Shift-JIS (932), whose trail bytes may be a backslash.
for locale in hi_IN.UTF-8 ja_JP.UTF-8; do
  echo "== windows: ABI tests of paths in characters with $locale"
  (cd "$build/win-i686" && LC_ALL=$locale TZ=UTC wine_expect_pass abi_tests.exe pak.wcx --filter characters)
  (cd "$build/win-x86_64" && LC_ALL=$locale TZ=UTC wine_expect_pass abi_tests.exe pak.wcx64 --filter characters)
done
for arch in i686 x86_64; do
  echo "== windows $arch: packing in blocks on several threads"
  (cd "$build/win-$arch" && wine_expect_pass block_check.exe)
  echo "== windows $arch: each kind of call that changes the disk failed in turn"
  (cd "$build/win-$arch" && TZ=UTC wine_expect_pass fault_sweep.exe)
done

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

# pak.exe against a destination prepared by an attacker and against names
# Windows maps to devices or changes: nothing is written outside the folder,
# and every such entry becomes an ordinary file of its own (the plugin
# reports those names in a form Windows keeps).
extract_safely() { # arch
  echo "== windows $1: pak.exe extract, links and device names"
  dir=$build/win-$1
  rm -rf "$dir/safety" && mkdir -p "$dir/safety/d" "$dir/safety/outside" && cd "$dir/safety"
  wine_run ../cli_fixtures.exe . >/dev/null 2>&1 || { echo "cli_fixtures.exe failed"; return 1; }
  echo secret >outside/secret
  ln outside/secret d/hard.txt && ln -s ../outside/secret d/link.txt && ln -s ../outside d/dir
  wine_run ../pak.exe extract victim.pak -C d >/dev/null 2>&1 || true  # d/dir is refused
  [ "$(ls outside)" = secret ] && [ "$(cat outside/secret)" = secret ] || { echo "written outside"; ls -lR outside; return 1; }
  [ "$(cat d/hard.txt d/link.txt)" = "from the archive
from the archive" ] || { echo "a link in the way was not replaced"; ls -l d; return 1; }
  wine_capture ../pak.exe extract devices.pak -C devices >out.txt || { cat out.txt; return 1; }
  [ "$(cat devices/* | sort | tr '\n' ' ')" = "COM1 CON aux file file. nul.txt " ] || { ls -l devices; return 1; }
}
(extract_safely i686)
(extract_safely x86_64)
"$root/tests/cli/windows_test.sh" "$build" i686
"$root/tests/cli/windows_test.sh" "$build" x86_64

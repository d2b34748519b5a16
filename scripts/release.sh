#!/bin/sh
# Builds both Windows DLLs and packs the release zip: pak.wcx, pak.wcx64, the
# install description file that file managers read from a plugin zip, and a
# short readme (with Windows line endings).
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}
out=${1:-$build/pak-plugin.zip}

"$root/scripts/wine-setup.sh"
"$root/scripts/deps.sh" zip
for arch in i686 x86_64; do
  cmake -S "$root" -B "$build/release-$arch" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPAK_TESTS=OFF >/dev/null
  cmake --build "$build/release-$arch" -j "$(nproc 2>/dev/null || echo 2)" --target pak >/dev/null
done
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
i686-w64-mingw32-strip -o "$stage/pak.wcx" "$build/release-i686/pak.wcx"
x86_64-w64-mingw32-strip -o "$stage/pak.wcx64" "$build/release-x86_64/pak.wcx64"
for f in pluginst.inf readme.txt; do sed 's/$/\r/' "$root/release/$f" >"$stage/$f"; done
rm -f "$out"
(cd "$stage" && zip -q -X "$out" pak.wcx pak.wcx64 pluginst.inf readme.txt)
echo "$out"
unzip -l "$out"

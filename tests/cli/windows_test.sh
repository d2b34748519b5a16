#!/bin/sh
# pak.exe under Wine with an archive, sources and a destination in folders
# named in Cyrillic and CJK, paths of 300 to 1,000 characters, and names the
# archive's code page (1252 here) can and cannot hold. What it prints to a
# pipe is UTF-8. Run by scripts/windows-test.sh after the Windows builds.
# Usage: windows_test.sh BUILD_DIR ARCH   (ARCH i686 or x86_64)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
arch=$2
# Wine reads the command line's bytes in the charset of the Unix locale: UTF-8
# whichever locales the machine has generated. Its ANSI code page is 1252 then.
export LC_ALL=C.UTF-8
WINE_BUILD_DIR=$build . "$root/scripts/wine-env.sh"
pak=$build/win-$arch/pak.exe
work=$build/win-$arch/wide
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

passed=0 failed=0
check() {
    name=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $arch: $name"; sed 's/^/  | /' out; fi
}
# run ARGS...: pak.exe's stdout and stderr in out (CR removed), its exit code in rc
run() { wine_capture "$pak" "$@" >out 2>&1; rc=$?; }
chars() { printf %s "$1" | LC_ALL=C.UTF-8 wc -m; }

beetle=$(printf '\320\226\321\203\320\272')     # Жук
kanji=$(printf '\346\274\242\345\255\227')      # 漢字
cafe=$(printf 'caf\303\251')                    # café: in code page 1252
# Folders of 45 characters each until the path passes length characters.
deep() { # base length
    p=$1
    while [ "$(chars "$p")" -lt "$2" ]; do p="$p/$beetle-$kanji-$(printf '%036d' 0)"; done
    echo "$p"
}

src=$(deep "$beetle/src" 300)
mkdir -p "$src/$cafe" && echo one >"$src/$cafe/$cafe.txt" && echo two >"$src/top.txt"
echo refused >"$src/$beetle.txt"
arcdir=$(deep "$kanji/arc" 400)
mkdir -p "$arcdir"
archive=$arcdir/$beetle.pak
check "the archive's path is over 400 characters" [ "$(chars "$archive")" -gt 400 ]

# A name 1252 cannot hold is left out, said, and the rest is added.
run add "$archive" -C "$src" "$cafe" top.txt "$beetle.txt"
check "add: exit 1 for the name left out" [ "$rc" = 1 ]
check "add: the name left out is told" grep -q "code page" out
rm "$src/$beetle.txt"
run list "$archive"
check "list: exit 0" [ "$rc" = 0 ]
check "list: UTF-8 on a pipe" grep -qF "$cafe\\$cafe.txt" out
check "list: the name left out is not there" [ "$(grep -c "$beetle" out)" = 0 ]

dest=$(deep "$kanji/out" 900)
run extract "$archive" -C "$dest"
check "extract: exit 0" [ "$rc" = 0 ]
check "extract: the tree comes back" diff -r "$src" "$dest"
check "extract: paths of 900 characters and more" [ "$(chars "$dest/$cafe/$cafe.txt")" -gt 900 ]
check "extract: no staging folder left" [ -z "$(ls -A "$dest" | grep '^\.pak-')" ]

run delete "$archive" "$cafe/$cafe.txt"
check "delete: exit 0" [ "$rc" = 0 ]
run list "$archive"
check "delete: the file is gone, the rest stays" [ "$(grep -c "$cafe.txt" out)$(grep -c top.txt out)" = 01 ]
check "no temporary archive left" [ "$(ls "$arcdir")" = "$beetle.pak" ]

run check "$archive"
check "check: recognised under a Cyrillic name" grep -qF "$beetle.pak: archive" out

# --- a NAME as stored or as listed: the plugin lists "CON" as "_CON"
mkdir fixtures && (cd fixtures && wine_run "$build/win-$arch/cli_fixtures.exe" . >/dev/null 2>&1)
run delete fixtures/devices.pak CON
check "delete CON: exit 0" [ "$rc" = 0 ]
run list fixtures/devices.pak
check "delete CON: the entry listed as _CON is gone" [ "$(grep -c '_CON$' out)$(grep -c '_aux$' out)" = 01 ]
cp fixtures/stored.pak fixtures/stored2.pak
run delete fixtures/stored2.pak CON
check "delete CON where two entries list as _CON: refused" [ "$rc" = 1 ] && grep -q "CON stands for 2 entries" out
check "delete CON where two entries list as _CON: nothing deleted" cmp -s fixtures/stored.pak fixtures/stored2.pak

# --- extract wherever the user may write; what killed runs left
mkdir -p places/src/inner/deep
echo top >places/src/t.txt && echo inner >places/src/inner/i.txt && echo deep >places/src/inner/deep/d.txt
run add places/tree.pak -C places/src t.txt inner
no_stage() { [ -z "$(find "$1" -name '.pak-*')" ]; }
mounts=
trap 'for m in $mounts; do umount "$m"; done' EXIT
# mount_bind FROM TO [ro]: a bind mount, undone at the end
mount_bind() {
    mount --bind "$1" "$2" 2>/dev/null || return 1
    mounts="$2 $mounts"
    [ -z "${3:-}" ] || mount -o remount,bind,ro "$2"
}
mkdir -p places/d/inner places/elsewhere places/ro/inner places/rw
if mount_bind places/elsewhere places/d/inner; then
    # Wine shows one volume for every Unix mount, and the move fails across them.
    run extract places/tree.pak -C places/d
    check "a bind mount inside DIR: exit 0" [ "$rc" = 0 ]
    check "a bind mount inside DIR: the files below it" diff -r places/src/inner places/elsewhere
    check "a bind mount inside DIR: no staging folder left" no_stage places/d
    # DIR refuses (a read-only mount), a folder below it is writable.
    mount_bind places/ro places/ro ro && mount_bind places/rw places/ro/inner
    run extract places/tree.pak inner -C places/ro
    check "an unwritable DIR: exit 0" [ "$rc" = 0 ]
    check "an unwritable DIR: staged in the writable folder" diff -r places/src/inner places/rw
    check "an unwritable DIR: no staging folder left" no_stage places/rw
else
    echo "$arch: skipped the bind mounts (mounting not permitted here)"
fi

mkdir -p places/huge && head -c 48000000 /dev/urandom >places/huge/h.bin
run add places/huge.pak -C places/huge h.bin
# start ARGS...: pak.exe in the background, $pid the process that runs it
start() { if [ "$arch" = i686 ]; then wine "$pak" "$@"; else "$WINE64_LOADER" "$pak" "$@"; fi >/dev/null 2>&1 & pid=$!; }
wait_for() { n=0; while ! "$@" && [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done; }
staged() { [ -n "$(find places/k -name entry -size +0)" ]; }
for try in 1 2 3 4 5; do
    rm -rf places/k && mkdir places/k
    start extract places/huge.pak -C places/k
    wait_for staged
    kill -KILL "$pid"; wait "$pid" 2>/dev/null; krc=$?
    [ "$krc" = 0 ] || break
done
check "killed midway: it left its staging folder" [ -n "$(find places/k -name '.pak-*')" ]
mkdir -m 700 places/k/.pak-2147483644-1-1 places/k/.pak-2147483644-2-1
: >places/k/.pak-2147483644-1-1/entry && : >places/k/.pak-2147483644-2-1/other
run extract places/huge.pak -C places/k
check "the run after a kill: exit 0" [ "$rc" = 0 ]
check "the run after a kill: only what it provably left is removed" \
    [ "$(find places/k -name '.pak-*' | sed 's|.*/||')" = .pak-2147483644-2-1 ]
check "the run after a kill: the file whole" cmp -s places/huge/h.bin places/k/h.bin
# A live run's stage is left alone by a second run into the same DIR.
rm -rf places/k && mkdir places/k
start extract places/huge.pak -C places/k
first=$pid
wait_for staged
run extract places/tree.pak -C places/k
check "two runs at once: the second succeeds" [ "$rc" = 0 ]
wait "$first"; frc=$?
check "two runs at once: the first succeeds" [ "$frc" = 0 ]
check "two runs at once: the first run's file whole" cmp -s places/huge/h.bin places/k/h.bin

echo "$arch: $passed passed, $failed failed"
[ "$failed" = 0 ]

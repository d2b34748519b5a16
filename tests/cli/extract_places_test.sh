#!/bin/sh
# pak extract wherever the user may write: a bind mount inside DIR, a DIR the
# user may not write with folders below it they may, and the staging folders
# of killed runs, which the next run removes while a live run's stay.
# Usage: extract_places_test.sh PAK MAKE_FIXTURES SHIM LINUX_HOST_PLUGIN
. "$(dirname "$0")/lib.sh"

mkdir -p src/top src/inner/deep
echo top >src/top/t.txt
echo inner >src/inner/i.txt
echo deep >src/inner/deep/d.txt
"$pak" add tree.pak -C src top inner >/dev/null 2>&1 || fail "making tree.pak"
no_stage() { [ -z "$(find "$1" -name '.pak-*')" ]; }

# as_user COMMAND...: as a user the modes bind (root ignores them)
as_user() { "$@"; }
if [ "$(id -u)" = 0 ]; then
    chmod 755 "$work"
    as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
fi
user=$(as_user id -u)

# --- a folder of DIR that is a bind mount of the same file system
mkdir -p bind/d/inner bind/elsewhere
mounted=
cleanup_mount() { [ -z "$mounted" ] || umount bind/d/inner 2>/dev/null; }
trap 'cleanup_mount; chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
if mount --bind bind/elsewhere bind/d/inner 2>/dev/null; then
    mounted=1
    run extract tree.pak -C bind/d
    expect "a bind mount inside DIR" 0
    check "bind mount: the files below it are whole" diff -r src/inner bind/elsewhere
    check "bind mount: the rest too" holds bind/d/top/t.txt top
    check "bind mount: no staging folder left" no_stage bind
    # Where the system reports no mount ids, a rename that fails across the
    # mount point tells, and the file goes through a staging folder there.
    rm -rf bind/d/top bind/elsewhere/*
    LD_PRELOAD=$(dirname "$shim")/hide_mount_ids.so ASAN_OPTIONS=verify_asan_link_order=0 \
        "$pak" extract tree.pak -C bind/d >out 2>err; rc=$?
    expect "a bind mount, no mount ids" 0
    check "bind mount, no mount ids: the files below it are whole" diff -r src/inner bind/elsewhere
    check "bind mount, no mount ids: the rest too" holds bind/d/top/t.txt top
    check "bind mount, no mount ids: no staging folder left" no_stage bind
    umount bind/d/inner && mounted=
else
    skip "a bind mount inside DIR (mounting not permitted here)"
fi

# --- DIR that refuses, folders below it that do not
if [ "$user" != 0 ]; then
    # FOLDER:ROOT'S...: the folder extracted, which the user owns, and the
    # folders above it that root keeps
    for case in "inner:ro/d" "inner/deep:ro/d ro/d/inner"; do
        folder=${case%%:*}
        rm -rf ro && mkdir -p "ro/d/$folder"
        chown -R "$user" ro/d && chown root ${case#*:} && chmod 755 ${case#*:}
        as_user "$pak" extract tree.pak "$folder" -C ro/d >out 2>err; rc=$?
        expect "unwritable DIR, $folder writable" 0
        check "unwritable DIR, $folder writable: extracted whole" diff -r "src/$folder" "ro/d/$folder"
        check "unwritable DIR, $folder writable: no staging folder left" no_stage ro
    done
    # Nothing writable on the way: the message names the folders that refused.
    rm -rf ro && mkdir -p ro/d/inner && chmod 755 ro/d ro/d/inner
    as_user "$pak" extract tree.pak inner/i.txt -C ro/d >out 2>err; rc=$?
    expect "nothing writable" 1 "cannot create a staging folder in ro/d/inner: Permission denied"
    check "nothing writable: DIR is named too" grep -q "nor in ro/d)" err
else
    skip "an unwritable DIR (no other user to run as)"
fi

# --- a killed run leaves its staging folder; the next run removes it
mkdir huge && head -c 48000000 /dev/urandom >huge/h.bin && echo small >huge/s.txt
"$pak" add huge.pak -C huge h.bin s.txt >/dev/null 2>&1
# wait_for TEST: up to 10 s for a condition while pak runs
wait_for() { n=0; while ! "$@" && [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done; }
staged() { [ -n "$(find k -name entry -size +0)" ]; }
for try in 1 2 3 4 5; do
    rm -rf k && mkdir k
    "$pak" extract huge.pak -C k >/dev/null 2>&1 &
    pid=$!
    wait_for staged
    kill -KILL "$pid"; wait "$pid"; rc=$?
    [ "$rc" = 0 ] || break
done
check "SIGKILL midway: pak was killed" [ "$rc" = 137 ]
check "SIGKILL midway: it left its staging folder" [ -n "$(find k -name '.pak-*')" ]
run extract huge.pak -C k
expect "the run after a kill" 0
check "the run after a kill: no staging folder left" no_stage k
check "the run after a kill: the files whole" diff -r huge k

# What a run removes is only what a killed run of pak left for this user.
dead=$(sh -c 'echo $$')  # a process that has ended
rm -rf left && mkdir left
mkdir -m 700 "left/.pak-$dead-1-1" && : >"left/.pak-$dead-1-1/entry"   # removed
mkdir -m 755 "left/.pak-$dead-2-1"                                      # not private
mkdir -m 700 "left/.pak-$dead-3-1" && : >"left/.pak-$dead-3-1/other"    # not pak's content
mkdir -m 700 "left/.pak-$$-4-1"                                         # this shell runs
mkdir -m 700 "left/.pak-$dead-5"                                        # not pak's naming
kept=".pak-$dead-2-1 .pak-$dead-3-1 .pak-$$-4-1 .pak-$dead-5 "
if [ "$(id -u)" = 0 ]; then
    mkdir -m 700 "left/.pak-$dead-6-1" && chown nobody "left/.pak-$dead-6-1"  # another user's
    kept="$kept.pak-$dead-6-1 "
fi
run extract basic.pak readme.txt -C left
expect "a run beside what others left" 0
sorted() { tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' '; }
check "leftovers: only the killed run's private stage removed" \
    [ "$(ls -A left | sorted)" = "$(echo "${kept}readme.txt" | sorted)" ]

# A live run's stage is left alone: a second pak extracts into the same DIR
# while the first is about to write its file there.
rm -rf both && mkdir both
shimrun SHIM_BEFORE='[ "$SHIM_ENTRY" = "inner\\i.txt" ] && env -u SHIM_BEFORE "$SHIM_PAK" extract "$SHIM_WORK/basic.pak" \
    -C "$SHIM_WORK/both" >"$SHIM_WORK/second" 2>&1; true' SHIM_PAK="$pak" SHIM_WORK="$work" extract tree.pak -C both
expect "two runs at once into one DIR: the first" 0
check "two runs at once: the second succeeded" [ ! -s second ]
check "two runs at once: the first run's files whole" diff -r src/inner both/inner
check "two runs at once: the second run's files" holds both/readme.txt "read me"
check "two runs at once: no staging folder left" no_stage both

finish

#!/bin/sh
# pak extract on several threads: the same tree, messages and exit code as on
# one, --test too; a cancel, from the plugin's callback or another process,
# stops every thread with nothing partial left at any name.
# Usage: extract_threads_test.sh PAK MAKE_FIXTURES SHIM LINUX_HOST_PLUGIN
. "$(dirname "$0")/lib.sh"

# tree DIR: every path below DIR with its kind, size, last-write time and
# mode, then every file's checksum
tree() { (cd "$1" && find . -mindepth 1 -printf '%P %y %s %T@ %m\n' | sort && find . -type f -exec cksum {} + | sort); }

# Folders (one empty), two large files and many small ones.
mkdir -p mixsrc/big mixsrc/small/deep mixsrc/empty
head -c 2000000 /dev/urandom >mixsrc/big/a.bin
head -c 700000 /dev/urandom >mixsrc/big/b.bin
i=0
while [ $i -lt 40 ]; do seq $i 3000 >mixsrc/small/f$i.txt; i=$((i + 1)); done
echo deep >mixsrc/small/deep/d.txt
"$pak" add mixed.pak -C mixsrc big small empty >/dev/null 2>&1 || fail "making mixed.pak"

# --- the same result whatever the threads
for a in mixed basic many hostile corrupt names twins clash devices stored; do
    for mode in "" --test; do
        for n in 1 3; do
            rm -rf "o$n" && mkdir "o$n"
            (cd "o$n" && "$pak" extract "../$a.pak" $mode --threads $n) >"out$n" 2>"err$n"
            echo "exit $?" >>"out$n"
        done
        check "$a $mode: the same output and exit code on 1 and 3 threads" cmp -s out1 out3
        check "$a $mode: the same messages" cmp -s err1 err3
        check "$a $mode: the same tree" [ "$(tree o1)" = "$(tree o3)" ]
    done
done
# Every file failing at once on every thread: the messages still come in the
# archive's order.
for threads in 1 3; do  # not n, which shimrun uses
    rm -rf "f$threads" && shimrun SHIM_RESULT=extract:13 extract mixed.pak -C "f$threads" --threads $threads
    mv err "err$threads" && echo "exit $rc" >"out$threads"
done
check "every file failing: the same messages on 1 and 3 threads" cmp -s err1 err3
check "every file failing: the same exit code" cmp -s out1 out3
check "every file failing: each told once" [ "$(sort -u err3 | wc -l)" = "$(find mixsrc -type f | wc -l)" ]
(cd o1 && "$pak" extract ../mixed.pak) && tree o1 >expected
rm -rf o3 && mkdir o3
(cd o3 && PAK_THREADS=3 "$pak" extract ../mixed.pak) && check "PAK_THREADS: the same tree" [ "$(tree o3)" = "$(cat expected)" ]

rm -rf o1 && mkdir o1 && (cd o1 && "$pak" extract ../mixed.pak)
# olds DIR: DIR holding every file of o1 at its path, each holding "old"
olds() {
    rm -rf "$1" && mkdir "$1"
    for d in $(cd o1 && find . -type d); do mkdir -p "$1/$d"; done
    for f in $(cd o1 && find . -type f); do echo old >"$1/$f"; done
}
# whole_or_old DIR: every file below DIR is whole (as in o1) or as it was,
# the ones told as cut short as they were, some not extracted, and no
# staging folder is left
whole_or_old() {
    [ -z "$(find "$1" -name '.pak-*')" ] || return 1
    for f in $(cd "$1" && find . -type f); do [ "$(cat "$1/$f")" = old ] || cmp -s "$1/$f" "o1/$f" || return 1; done
    for f in $(sed -n 's/^pak: cancelled: \(.*\) was cut short.*/\1/p' err | tr '\\' '/'); do
        [ "$(cat "$1/$f")" = old ] || return 1
    done
    grep -q -r -x old "$1"
}

# --- a cancel inside a file stops every thread; when the signal reaches pak
# depends on the system, so what must hold is checked file by file. Only the
# main thread takes the signal: on a busy machine it may run only once the
# other threads have finished every file, and pak then says the cancel came
# too late, with every file whole.
for sig in 2 15 1; do
    olds c
    shimrun SHIM_SIGNALS="progress:4:$sig" extract mixed.pak -C c --threads 3
    if [ "$rc" = 0 ] && grep -q "completed before the cancel took effect" err; then
        check "signal $sig on 3 threads, taken late: every file whole" [ "$(tree o1)" = "$(tree c)" ]
        continue
    fi
    expect "signal $sig on 3 threads" 130 "cancelled"
    check "signal $sig on 3 threads: every file whole or as it was" whole_or_old c
done

# --- SIGINT from another process while two threads write large files
mkdir huge && for n in 1 2 3 4; do head -c 16000000 /dev/urandom >huge/h$n.bin; done
"$pak" add huge.pak -C huge . >/dev/null 2>&1
rm -rf o1
"$pak" extract huge.pak -C o1 >/dev/null 2>&1
fresh_hx() { olds hx; }
interrupt_extract hx huge.pak --threads 2
# Whether a file was cut short or each thread had just finished one depends
# on when the signal lands: either way a cancel is told.
expect "SIGINT from another process on 2 threads" 130 "cancelled"
check "SIGINT on 2 threads: every file whole or as it was" whole_or_old hx

finish

#!/bin/sh
# SIGKILL during pak add and pak delete, at several points of the write: the
# archive is the old one or the new one, whole, and nothing is left beside it.
# What a killed change left beside an archive goes with the next change; a
# file a live process holds, another owner's, or other contents stay.
# Usage: kill_test.sh PAK MAKE_FIXTURES SHIM LINUX_HOST_PLUGIN
. "$(dirname "$0")/lib.sh"

mkdir src
head -c 8000000 /dev/urandom >src/a.bin
head -c 8000000 /dev/urandom >src/b.bin
echo small >src/s.txt
"$pak" add old.pak -C src a.bin s.txt >/dev/null 2>&1
"$pak" add new.pak -C src a.bin s.txt b.bin >/dev/null 2>&1

# whole_as LIST: the archive lists as LIST and every entry extracts intact
whole_as() { [ "$(listed case/A.pak)" = "$(cat "$1")" ] && "$pak" extract case/A.pak --test >/dev/null 2>&1; }

# nothing_beside WHAT WHEN: nothing but the archive in case/. A kill at a
# moment (WHEN a number of seconds) may land between naming the finished
# new file and putting it in place, which Linux cannot do in one step: the
# new archive, whole, may then be left beside as A.pak_.
nothing_beside() {
    [ "$(ls -A case)" = A.pak ] && return 0
    case $2 in *:*) return 1 ;; esac
    [ "$(ls -A case | tr '\n' ' ')" = "A.pak A.pak_ " ] && [ "$(listed case/A.pak_)" = "$(cat "$1.list")" ] &&
        "$pak" extract case/A.pak_ --test >/dev/null 2>&1
}

# kill_at WHAT WHEN START-ARCHIVE ARGS...: pak ARGS, on a copy of START as
# case/A.pak, killed at WHEN: "progress:N" (its Nth progress call, each
# 128 KiB piece), "modify:1" (once the plugin has returned) or a number of
# seconds. Nothing is then beside the archive, which is as before or after.
kill_at() {
    what=$1 when=$2 start=$3
    shift 3
    listed "$start" >before.list
    if [ ! -e "$what.list" ]; then
        rm -rf case && mkdir case && cp "$start" case/A.pak
        "$pak" "$@" >/dev/null 2>&1 && listed case/A.pak >"$what.list"
    fi
    rm -rf case && mkdir case && cp "$start" case/A.pak
    case $when in
        *:*) shimrun SHIM_SIGNALS="$when:9" "$@"
             check "$what killed at $when" [ "$rc" = 137 ] ;;
        *) "$pak" "$@" >/dev/null 2>&1 &
           pid=$!
           sleep "$when"
           kill -KILL $pid 2>/dev/null
           wait $pid 2>/dev/null ;;
    esac
    check "$what killed at $when: nothing beside the archive" nothing_beside "$what" "$when"
    check "$what killed at $when: the old archive or the new, whole" eval 'whole_as before.list || whole_as "$what.list"'
}
# Adding copies a.bin's 62 pieces, then compresses b.bin's.
for when in progress:1 progress:40 progress:70 progress:120 modify:1 0.02 0.1 0.3; do
    kill_at add $when old.pak add case/A.pak -C src b.bin
done
for when in progress:1 progress:30 progress:62 modify:1 0.01 0.03; do
    kill_at delete $when new.pak delete case/A.pak b.bin
done
# A new archive: none, or the whole one.
for when in progress:1 progress:100 modify:1; do
    rm -rf case && mkdir case
    shimrun SHIM_SIGNALS="$when:9" add case/A.pak -C src a.bin s.txt b.bin
    check "a new archive killed at $when: nothing, or the whole one" \
        eval '[ -z "$(ls -A case)" ] || { [ "$(ls -A case)" = A.pak ] && [ "$(listed case/A.pak)" = "$(listed new.pak)" ]; }'
done

# What a killed change left, made by hand: the start of an archive under
# the archive's name and a run of "_". The next change removes it, and
# leaves a file a live process holds (a writer's lock), another owner's, and
# other contents.
rm -rf case && mkdir case && cp old.pak case/A.pak
head -c 5000000 new.pak >case/A.pak_
head -c 5000000 new.pak >case/A.pak__
head -c 5000000 new.pak >case/A.pak___
echo hello >case/A.pak____
python3 -c '
import fcntl, os, struct, sys, time
fd = os.open("case/A.pak__", os.O_RDWR)
F_OFD_SETLK = 37
fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))
print("locked", flush=True)
time.sleep(60)
' >lock.out &
holder=$!
n=0
while ! grep -q locked lock.out && [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done
owned=0
if [ "$(id -u)" = 0 ]; then chown nobody case/A.pak___ && owned=1; fi
run delete case/A.pak s.txt
expect "a change beside leftovers" 0
check "what a killed change left is removed" [ ! -e case/A.pak_ ]
check "a file a live process holds stays" [ -e case/A.pak__ ]
if [ $owned = 1 ]; then
    check "another owner's file stays" [ -e case/A.pak___ ]
else
    skip "another owner's file (not root)"
fi
check "other contents stay" holds case/A.pak____ hello
kill $holder
wait $holder 2>/dev/null
run delete case/A.pak a.bin
expect "the next change, once that process is gone" 0
check "once its process is gone, the file goes too" [ ! -e case/A.pak__ ]
left="A.pak A.pak____ "
[ $owned = 1 ] && left="A.pak A.pak___ A.pak____ "
check "and nothing else" [ "$(ls -A case | tr '\n' ' ')" = "$left" ]

finish

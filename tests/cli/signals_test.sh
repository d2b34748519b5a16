#!/bin/sh
# Ctrl-C, SIGTERM and SIGHUP during pak add, extract and delete: a cancel
# that takes effect leaves the archive and the destination as they were and
# gives 130; one that comes too late is reported as such with exit 0; a
# second signal waits for the plugin to clean up.
# Usage: signals_test.sh PAK MAKE_FIXTURES SHIM LINUX_HOST_PLUGIN
. "$(dirname "$0")/lib.sh"

mkdir big small
head -c 3000000 /dev/urandom >big/big.bin
echo s >small/s.txt
no_temporary() { [ -z "$(ls -A | grep '\.pak_')" ]; }
not_made() { [ ! -e "$1" ] && no_temporary; }

# --- a signal inside a large file (the plugin reports every 128 KiB piece)
for sig in 2 15 1; do
    shimrun SHIM_SIGNALS="progress:3:$sig" add new.pak -C big big.bin
    expect "signal $sig inside a file being added" 130 "new.pak was not created"
    check "signal $sig: no archive, no temporary file" not_made new.pak
    rm -rf x && mkdir x && echo old >x/big.bin
    shimrun SHIM_SIGNALS="progress:2:$sig" extract large.pak -C x
    expect "signal $sig inside a file being extracted" 130 "big.bin was cut short"
    check "signal $sig: the file at its name untouched" holds x/big.bin old
done

# --- a second signal does not end pak before the plugin has cleaned up
cp many.pak twice.pak
shimrun SHIM_SIGNALS=progress:1:15,progress:1:1 add twice.pak -C small s.txt
expect "a second signal" 130 "waiting for the plugin to clean up"
check "a second signal: the archive unchanged" cmp -s twice.pak many.pak
check "a second signal: no temporary file" no_temporary
shimrun SHIM_SIGNALS=progress:2:2,progress:2:2 delete twice.pak f01.txt
expect "a second Ctrl-C while deleting" 130 "waiting for the plugin to clean up"
check "a second Ctrl-C: the archive unchanged" cmp -s twice.pak many.pak

# --- a cancel that comes after the plugin has finished
shimrun SHIM_SIGNALS=modify:1:2 add late.pak -C small s.txt
expect "a cancel after the last piece was added" 0 "completed before the cancel took effect"
check "the archive was made" [ "$(listed late.pak)" = s.txt ]
cp many.pak late2.pak
shimrun SHIM_SIGNALS=modify:1:15 delete late2.pak f01.txt
expect "a cancel after the deletion" 0 "completed before the cancel took effect"
shimrun SHIM_SIGNALS=extract:10:15 extract many.pak -C late
expect "a cancel after the last entry" 0 "completed before the cancel took effect"
check "every entry extracted" [ "$(ls late | wc -l)" = 10 ]
shimrun SHIM_SIGNALS=extract:5:15 extract many.pak -C early --threads 1
expect "a cancel between entries" 130 "cancelled before f06.txt"
check "the entries before the cancel kept" [ "$(ls early | tr '\n' ' ')" = "f01.txt f02.txt f03.txt f04.txt f05.txt " ]

# --- signals from another process, at whatever moment they come
mkdir huge && head -c 48000000 /dev/urandom >huge/h.bin
# The archive's temporary file, which has no name where the file system
# allows it: pak's open files in this folder other than its sources.
temporary_begun() {
    for fd in /proc/$pid/fd/*; do
        case $(readlink "$fd") in "$(pwd -P)"/huge/*) ;; "$(pwd -P)"/*) [ -s "$fd" ] && return 0 ;; esac
    done
    return 1
}
"$pak" add ext.pak -C huge h.bin >out 2>err &
pid=$!
wait_for temporary_begun
kill -TERM "$pid"; wait "$pid"; rc=$?
expect "SIGTERM from another process during a large add" 130 "not created"
check "SIGTERM: no archive, no temporary file" not_made ext.pak

"$pak" add huge.pak -C huge h.bin >/dev/null 2>&1
fresh_hx() { rm -rf hx && mkdir hx; }
interrupt_extract hx huge.pak
expect "SIGINT from another process during a large extract" 130 "h.bin was cut short"
check "SIGINT: nothing left in the destination" [ -z "$(ls -A hx)" ]

finish

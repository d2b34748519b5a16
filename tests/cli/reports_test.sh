#!/bin/sh
# What pak says is what happened: another pak that changes the archive while
# this one waits for it, a cancel during that wait, and a source that
# changes while it is added.
# Usage: reports_test.sh PAK MAKE_FIXTURES SHIM LINUX_HOST_PLUGIN
. "$(dirname "$0")/lib.sh"

mkdir small && echo s >small/s.txt && echo n >small/n.txt
# bounded: up to 10 s for a condition
wait_for() { n=0; while ! "$@" && [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done; }
second_waits() { grep -q "waiting for another program" second.err 2>/dev/null; }
second_done() { [ -s second.rc ]; }

# --- a second pak waits while the first changes the archive, then makes its
# change to the new version: what the first did is told as another
# program's doing, and the exit code follows what the second was asked.
# FIRST|SECOND|TOLD: the first pak's arguments (through the shim, holding the
# archive at its first progress call), the second's, what the second tells
for case in "delete race.pak f01.txt|add race.pak -C small s.txt|removed.*f01.txt" \
            "delete race.pak f02.txt|delete race.pak f03.txt|removed.*f02.txt" \
            "add race.pak -C small n.txt|delete race.pak f04.txt|added.*n.txt"; do
    first=${case%%|*} rest=${case#*|} failedBefore=$failed
    second=${rest%%|*} told=${rest#*|}
    cp many.pak race.pak && rm -f second.err second.rc
    # shellcheck disable=SC2086
    shimrun SHIM_PAK="$pak" SHIM_SECOND="$second" SHIM_DURING='1:("$SHIM_PAK" $SHIM_SECOND >second.err 2>&1;
        echo $? >second.rc) & n=0; until grep -q "waiting for another" second.err 2>/dev/null || [ $n -gt 1000 ];
        do sleep 0.01; n=$((n + 1)); done' $first
    expect "$first, then $second: the first" 0
    wait_for second_done
    check "$first, then $second: the second waited" second_waits
    check "$first, then $second: the second exits 0" [ "$(cat second.rc)" = 0 ]
    check "$first, then $second: the other change told" grep -q "another program.*$told" second.err
    check "$first, then $second: not taken for a misread name" eval '! grep -q "otherwise than pak meant" second.err'
    [ "$failed" = "$failedBefore" ] || sed 's/^/  second: /' second.err
done
check "both changes are in the archive" [ "$(listed race.pak | sort | tr '\n' ' ')" = \
    "f01.txt f02.txt f03.txt f05.txt f06.txt f07.txt f08.txt f09.txt f10.txt n.txt " ]

# --- Ctrl-C while waiting for another program's change: said as such
for second in "add race.pak -C small s.txt" "delete race.pak f05.txt"; do
    cp many.pak race.pak && rm -f second.err second.rc && failedBefore=$failed
    shimrun SHIM_PAK="$pak" SHIM_SELF="$shim" SHIM_SECOND="$second" SHIM_DURING='1:SHIM_SIGNALS=progress:1:2 \
        "$SHIM_PAK" --plugin "$SHIM_SELF" $SHIM_SECOND >second.err 2>&1; echo $? >second.rc' delete race.pak f06.txt
    expect "Ctrl-C while $second waits: the first" 0
    check "Ctrl-C while $second waits: exit 130" [ "$(cat second.rc)" = 130 ]
    check "Ctrl-C while $second waits: told what was cancelled" \
        grep -q "cancelled while waiting for another program to finish changing race.pak; race.pak is unchanged" \
        second.err
    [ "$failed" = "$failedBefore" ] || sed 's/^/  second: /' second.err
done

# --- a source that changes while it is added: named, exit 1, as tar does
# HOW: what is done to the 3 MB source at the plugin's third progress call
for how in "head -c 100000 /dev/urandom >>grow/g.bin:grew" "truncate -s 1000 grow/g.bin:shrank" \
           "printf x | dd of=grow/g.bin bs=1 seek=5 conv=notrunc 2>/dev/null:was rewritten"; do
    rm -rf grow g.pak && mkdir grow && head -c 3000000 /dev/urandom >grow/g.bin
    shimrun SHIM_DURING="3:${how%:*}" --threads 1 add g.pak -C grow g.bin
    expect "a source that ${how#*:} while added" 1 "g.bin: changed while pak added it"
    check "a source that ${how#*:}: stored as read" [ "$(listed g.pak)" = g.bin ]
done
rm -rf grow g.pak && mkdir grow && head -c 3000000 /dev/urandom >grow/g.bin
run add g.pak -C grow g.bin
expect "a source left alone" 0

finish

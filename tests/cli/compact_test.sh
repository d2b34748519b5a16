#!/bin/sh
# pak info and pak compact: changes of a large archive made in place leave
# dead bytes, which info tells and compact gives back, entries unchanged.
# Usage: compact_test.sh PAK MAKE_FIXTURES SHIM LINUX_HOST_PLUGIN
. "$(dirname "$0")/lib.sh"

mkdir big && head -c 17000000 /dev/urandom >big/blob && echo one >big/one.txt && echo two >big/two.txt
run add b.pak -C big blob one.txt two.txt
expect "add" 0
dead() { "$pak" info b.pak | sed -n 's/.*dead: about \([0-9]*\) bytes.*/\1/p'; }
check "a new archive has no dead bytes" [ "$(dead)" = 0 ]
inode=$(stat -c %i b.pak)
run delete b.pak one.txt
expect "delete in place" 0
check "the same file, changed in place" [ "$(stat -c %i b.pak)" = "$inode" ]
check "the old directory and one.txt's data are dead" [ "$(dead)" -gt 0 ]
before=$(stat -c %s b.pak)
run compact b.pak
expect "compact" 0
check "compact says what it gave back" grep -q "bytes given back ($before -> " out
check "no dead bytes after compacting" [ "$(dead)" = 0 ]
check "the entries are kept" [ "$(listed b.pak | sort | tr '\n' ' ')" = "blob two.txt " ]
run extract b.pak --test
expect "every entry reads back" 0
run compact missing.pak
expect "compacting what is not there" 1 "no such archive"
check "and makes nothing" [ ! -e missing.pak ]
finish

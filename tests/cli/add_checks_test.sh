#!/bin/sh
# pak add and pak delete where data could go missing unsaid: the archive
# inside the folder it packs, what cannot be stored or read, names that clash
# or are not what they seem, a library of other conventions, and the
# messages for the limits. Usage: add_checks_test.sh PAK MAKE_FIXTURES SHIM
# LINUX_HOST_PLUGIN
. "$(dirname "$0")/lib.sh"

mkdir small && echo s >small/s.txt

# --- the archive inside the folder it packs, with its temporary name
mkdir self && echo one >self/one.txt
(cd self && "$pak" add backup.pak .) >out 2>err; rc=$?
expect "first add of the folder that will hold the archive" 0
echo stale >self/backup.pak_
ln self/backup.pak self/linked.pak
(cd self && "$pak" add backup.pak .) >out 2>err; rc=$?
expect "the archive itself is left out" 0 "backup.pak: the archive itself; left out"
check "another name of the archive is left out" grep -q "linked.pak: the archive itself; left out" err
check "the temporary name is left out" grep -q "backup.pak_: the archive's temporary file; left out" err
check "the archive holds no copy of itself" [ "$(listed self/backup.pak | tr '\n' ' ')" = "one.txt " ]

# --- what cannot be stored is named, the rest added, exit 1
mkdir -p src/tree/deep
echo keep >src/keep.txt
echo deep >src/tree/deep/d.txt
mkfifo src/fifo
ln -s tree src/dirlink
ln -s nowhere src/dangling
truncate -s 4G src/huge.bin
printf x >'src/back\slash'
long=$(printf '%0200d' 0)
mkdir -p "src/l1$long/l2$long/l3$long/l4$long/l5$long/l6$long" && echo far >"src/l1$long/l2$long/l3$long/l4$long/l5$long/l6$long/f.txt"
run add skips.pak -C src .
expect "names that cannot be stored" 1
for pattern in "fifo: not a regular file" "dirlink: a link to a folder" "dangling: a link that leads nowhere" \
               "huge.bin: 4294967296 bytes: a file of 4 GiB or more" 'back\\slash: a "\\" in a name' \
               "l6$long: its path needs more than 1023 characters"; do
    check "named: $pattern" grep -q -- "$pattern" err
done
# l1 to l5 fit: the path of l5 has 1014 characters
check "the rest is added" [ "$(listed skips.pak | grep -c -e '^keep.txt$' -e '^tree\\deep\\d.txt$' -e '^l1')" = 7 ]

# --- names that differ only in case: the archive cannot keep both
mkdir -p case/Docs case/docs
echo A >case/A.txt && echo a >case/a.txt && echo x >case/Docs/x.txt && echo y >case/docs/y.txt
run add case.pak -C case .
expect "case clashes" 1
check "a file of another case is named" grep -q "a.txt: differs only in case from .*A.txt" err
check "a folder of another case is named" grep -q "docs: differs only in case from .*Docs" err
check "one file, one folder with the contents of both" \
    [ "$(listed case.pak | sort | tr '\n' ' ')" = 'A.txt Docs Docs\x.txt Docs\y.txt ' ]

# --- unreadable files and folders, for a user who may not read them
mkdir -p perm/src/open perm/src/closed perm/out
echo ok >perm/src/open/ok.txt && echo no >perm/src/secret.txt && echo in >perm/src/closed/in.txt
chmod 000 perm/src/secret.txt perm/src/closed
as_user() { "$@"; }
if [ "$(id -u)" = 0 ]; then
    chown -R nobody perm && chmod 755 "$work" perm
    as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
fi
as_user "$pak" add perm/out/perm.pak -C perm/src . >out 2>err; rc=$?
expect "unreadable sources" 1 "secret.txt: cannot be read"
check "an unreadable folder is named" grep -q "closed: cannot read the folder" err
check "the readable ones are added" [ "$(listed perm/out/perm.pak | tr '\n' ' ')" = 'open open\ok.txt ' ]

# --- a source gone between pak's walk and the plugin's reading
mkdir gone && echo a >gone/a.txt && echo b >gone/b.txt
shimrun SHIM_BEFORE='[ "$SHIM_CALL" = pack ] && rm -f gone/b.txt; true' add gone.pak -C gone .
expect "a source gone before the call" 1 "b.txt: gone since pak looked"
check "the rest is added" [ "$(listed gone.pak)" = a.txt ]

# --- names listed otherwise than stored
cp colon.pak into.pak
run add into.pak -C small --into a_b s.txt
expect "--into a folder whose stored name differs" 1 "--into a_b"
cp colon.pak del.pak
run delete del.pak a_b
expect "delete by a listed name that is not the stored one" 1 "a_b: removed nothing"
cp twins.pak tw.pak
run delete tw.pak A.txt
expect "delete the entry of exactly that name" 0
check "its case twin stays" [ "$(listed tw.pak)" = a.txt ]

# --- a NAME as stored or as listed: the plugin lists "CON" as "_CON"
# ARCHIVE|NAME|what is listed after deleting it
for case in "devices.pak|CON|_nul.txt _COM1 _aux file_ file" "devices.pak|file.|_CON _nul.txt _COM1 _aux file" \
            "devices.pak|NUL.txt|_CON _COM1 _aux file_ file" "devices.pak|aux|_CON _nul.txt _COM1 file_ file" \
            "stored.pak|ab:cd|_CON _CON keep.txt" "stored.pak|AB:CD/in.txt|_CON _CON keep.txt ab_cd"; do
    archive=${case%%|*} rest=${case#*|}
    given=${rest%%|*}
    cp "$archive" named.pak
    run delete named.pak "$given"
    expect "delete $given from $archive" 0
    check "delete $given from $archive: the rest stays" [ "$(listed named.pak | tr '\n' ' ')" = "${rest#*|} " ]
done
# A listed name the plugin does not find by: told, with the stored form.
cp devices.pak named.pak
run delete named.pak _aux
expect "delete by the listed form of a device name" 1 "_aux: removed nothing.*CON is listed as _CON"
# A NAME that stands for two entries is refused, naming them, and nothing goes.
for given in CON _CON _con; do
    cp stored.pak named.pak
    run delete named.pak keep.txt "$given"
    expect "delete $given where two entries list as _CON" 1 "$given stands for 2 entries, listed as _CON, _CON"
    check "delete $given where two entries list as _CON: nothing deleted" cmp -s named.pak stored.pak
done
run extract devices.pak CON -C named
expect "extract CON" 0
check "extract CON: the entry stored as CON" holds named/_CON CON
run extract stored.pak CON keep.txt -C named2
expect "extract CON where two entries list as _CON" 1 "CON stands for 2 entries"
check "extract CON where two entries list as _CON: nothing extracted" [ ! -e named2 ]
run extract twins.pak A.TXT -C named3
expect "extract a NAME of two entries differing in case" 0
check "extract a NAME of two entries differing in case: both" [ "$(cat named3/a.txt named3/A.txt)" = "lower
upper" ]
cp stored.pak named.pak
run add named.pak -C small --into ab:cd s.txt
expect "add --into a folder by its stored name" 0
check "add --into a folder by its stored name: the file is in it" [ "$(listed named.pak | grep -c '^ab_cd.s.txt$')" = 1 ]
cp stored.pak named.pak
run add named.pak -C small --into CON s.txt
expect "add --into a NAME that stands for two entries" 1 "--into CON stands for 2 entries"
check "add --into a NAME that stands for two entries: nothing added" cmp -s named.pak stored.pak

# --- entries that were to stay and went are told; "*" is part of a name
cp basic.pak stay.pak
shimrun SHIM_EXTRA='data\a.txt' delete stay.pak readme.txt
expect "entries gone that no NAME named" 1 '1 entry that was to stay is gone (the plugin read a name .*: data.a.txt$'
cp basic.pak stay.pak
shimrun SHIM_BEFORE='[ "$SHIM_CALL" = delete ] && cp twins.pak stay.pak; true' delete stay.pak readme.txt
expect "another program's change just before the call" 0 \
    "stay.pak was changed by another program meanwhile.*it removed data, .*; it added a.txt, A.txt"
cp basic.pak claims.pak
shimrun SHIM_RESULT=pack:0 add claims.pak -C small s.txt
expect "a success that added nothing" 1 "1 name added is not in the archive afterwards.*s.txt"
mkdir star && echo c >'star/*.c'
cp twins.pak star.pak
run add star.pak -C star '*.c'
expect "a file named *.c beside others" 0
check "the others stay" [ "$(listed star.pak | sort | tr '\n' ' ')" = '*.c A.txt a.txt ' ]
run delete star.pak '*.c'
expect "deleting the file named *.c" 0
check "only that file goes" [ "$(listed star.pak | sort | tr '\n' ' ')" = 'A.txt a.txt ' ]

# --- a name the plugin would read as a drive is named and left out, not the whole call failed
mkdir drive && echo d >'drive/c:d' && echo o >drive/ok.txt
run add drive.pak -C drive .
expect "a file named c:d at the top" 1 'drive/c:d: a path that begins like a drive ("c:") cannot be stored; skipped'
check "the rest added" [ "$(listed drive.pak)" = ok.txt ]

# --- a library with the Linux file managers' conventions is refused
mkdir -p lh/dir && echo x >lh/dir/x.txt
run --plugin "$linuxhost" add lh.pak -C lh dir
expect "adding through the Linux hosts' library" 1 "Linux file managers"
check "refused in one line" [ "$(wc -l <err)" = 1 ]
check "no archive made" [ ! -e lh.pak ]
run --plugin "$linuxhost" list basic.pak
expect "listing through the Linux hosts' library" 1 "Linux file managers"
check "nothing misread is listed" [ ! -s out ]

# --- limits and races, told as what they are
mkdir big && truncate -s 2100M big/big.bin
shimrun SHIM_RESULT=pack:19 add big.pak -C big big.bin
expect "the archive would pass 2 GiB" 1 "past 2 GiB"
shimrun SHIM_RESULT=pack:19 add small.pak -C small s.txt
expect "a write error" 1 "write error"
shimrun SHIM_BEFORE='cp basic.pak raced.pak' SHIM_RESULT=pack:16 add raced.pak -C small s.txt
expect "another program made the archive meanwhile" 1 "raced.pak was created by another program meanwhile; nothing added"
check "that archive stays" cmp -s raced.pak basic.pak
cp basic.pak new1.pak
run add 'new?.pak' -C small s.txt
expect "a ? in the archive's name" 0
check "the archive of that very name" [ "$(listed 'new?.pak')" = s.txt ]
check "the archive the name would match untouched" cmp -s new1.pak basic.pak

finish

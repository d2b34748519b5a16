#!/bin/sh
# Runs the built pak against archives written by make_fixtures and against
# folders made here: the commands as a user meets them.
# Usage: cli_test.sh PAK MAKE_FIXTURES SHIM LINUX_HOST_PLUGIN
. "$(dirname "$0")/lib.sh"

# --- usage and help
for args in "" "list" "frob x" "list --bogus basic.pak" "list a b" "add x.pak" "extract basic.pak -C"; do
    # shellcheck disable=SC2086
    run $args
    expect "pak $args" 2
done
for cmd in "" list check extract add delete; do
    # shellcheck disable=SC2086
    run $cmd --help
    expect "pak $cmd --help" 0
    check "pak $cmd --help documents exit codes" grep -q "Exit codes" out
done
run --plugin "$work/missing.wcx" list basic.pak
expect "missing plugin" 1 "cannot load the plugin"

# --- list
run list basic.pak
expect "list basic" 0
cat >want <<'EOF'
d-----          0          0  2021-02-03 04:05:06  data
----ac         17          6  2023-06-15 14:30:06  data\a.txt
d-h---          0          0  2021-02-03 04:05:06  data\sub
-r-sa-        300        300  2023-06-15 14:30:06  data\sub\b.bin
----a-         19          8  2023-06-15 14:30:06  readme.txt
d-----          0          0  2021-02-03 04:05:06  empty
EOF
check "list format" cmp -s out want
check "list says nothing on stderr" [ ! -s err ]

if command -v python3 >/dev/null; then
    run list names.pak --json
    expect "list --json" 0
    check "json names (Latin-1, UTF-8, quote, masked)" python3 -c '
import json, sys
got = [e["path"] for e in json.load(open("out"))]
sys.exit(got != ["caf\u00e9.txt", "\u00e9t\u00e9.txt", "q\"uote_back", "tab_name"])'
    run list basic.pak --json
    check "json fields" python3 -c '
import json, sys
e = json.load(open("out"))
sys.exit(not (len(e) == 6 and e[0]["directory"] and not e[1]["directory"] and e[3]["packed_size"] == 300
              and e[3]["attribute_letters"] == "-r-sa-" and e[1]["modified"] == "2023-06-15T14:30:06"))'
    run list empty.pak --json
    check "json of no entries" python3 -c 'import json, sys; sys.exit(json.load(open("out")) != [])'
else
    skip "JSON checks (no python3)"
fi

# missing, not an archive, a folder: one line on stderr, exit 1
for case in "missing.pak:no such file" "not-an-archive.bin:not a PAK archive" ".:is a folder"; do
    run list "${case%%:*}"
    expect "list ${case%%:*}" 1 "${case#*:}"
    check "list ${case%%:*}: one line" [ "$(wc -l <err)" = 1 ]
done
run list cut.pak
check "cut-short listing prints what was read" grep -q "one.txt" out
expect "cut-short listing" 1 "cut short"

# --- check
cp basic.pak renamed.txt
for case in "0:basic.pak renamed.txt many.pak" "1:basic.pak not-an-archive.bin" "1:missing.pak" "1:."; do
    # shellcheck disable=SC2086
    run check ${case#*:}
    expect "check ${case#*:}" "${case%%:*}"
    check "check ${case#*:}: a line per file" [ "$(wc -l <out)" = "$(echo ${case#*:} | wc -w)" ]
done
run check renamed.txt not-an-archive.bin
check "check: recognised by content" grep -qx "renamed.txt: archive" out
check "check: not an archive" grep -q "^not-an-archive.bin: not a PAK archive" out

# --- extract
run extract basic.pak -C x
expect "extract all" 0
check "extract is quiet off a terminal" [ ! -s err ]
check "zlib content" [ "$(cat x/data/a.txt)" = "hello" ]
check "stored content" [ "$(tr -d x <x/data/sub/b.bin)" = "" ]
check "stored size" [ "$(wc -c <x/data/sub/b.bin)" = 300 ]
check "empty folder made" [ -d x/empty ]
check "folder time after its contents" [ "$(mtime x/data)" = "2021-02-03 04:05:06" ]
check "nested folder time" [ "$(mtime x/data/sub)" = "2021-02-03 04:05:06" ]

run extract basic.pak DATA/SUB readme.txt nope -C sel
expect "extract by name" 1 "nope: no such entry"
check "a folder name selects its contents" [ -f sel/data/sub/b.bin ]
check "a file name selects the file" [ -f sel/readme.txt ]
check "other entries left out" [ "$(ls -A sel sel/data | tr '\n' ' ')" = "sel: data readme.txt  sel/data: sub " ]

mkdir -p hx/dest hx/outside && ln -s ../outside hx/dest/link
run extract hostile.pak -C hx/dest
expect "hostile archive" 1 "symbolic link"
check "nothing written through the link" [ -z "$(ls -A hx/outside)" ]
check "nothing written beside DIR" [ "$(ls -A hx | tr '\n' ' ')" = "dest outside " ]
check "every other name lands inside DIR" [ "$(ls -A hx/dest | wc -l)" = 7 ]

run extract corrupt.pak -C bad
expect "a failed entry" 1 "bad.txt: the entry's data is damaged"
check "failed entry: one line" [ "$(wc -l <err)" = 1 ]
check "the entries after a failure" [ "$(cat bad/good1.txt bad/good2.txt)" = "good one
good two" ]
check "no partial output kept" [ ! -e bad/bad.txt ]

mkdir -p ro && echo mine >ro/readme.txt && chmod a-w ro/readme.txt
run extract basic.pak readme.txt -C ro
expect "a read-only file in the way" 1 "readme.txt"
check "a file the plugin would not overwrite stays" [ "$(cat ro/readme.txt)" = "mine" ]

# One thread takes the entries in order (extract_threads_test.sh: several).
shimrun SHIM_SIGNALS=progress:3:2 extract many.pak -C cancel --threads 1
expect "cancel" 130 "f03.txt was cut short"
check "cancel: earlier files kept, the rest not extracted" [ "$(ls cancel | tr '\n' ' ')" = "f01.txt f02.txt " ]

# --test keeps nothing, so it runs in an empty folder
mkdir t
(cd t && "$pak" extract ../many.pak --test) >out 2>err; rc=$?
expect "--test" 0
check "--test reports" grep -q "10 files read back whole, 0 failed" out
(cd t && "$pak" extract ../corrupt.pak --test) >out 2>err; rc=$?
expect "--test finds the bad entry" 1 "bad.txt"
check "--test keeps nothing" [ -z "$(ls -A t)" ]

# --- add
mkdir -p src/dir/sub src/dir/void src2
echo top >src/top.txt
echo a >src/dir/a.txt
echo b >src/dir/sub/b.txt
echo extra >src2/extra.txt
echo new >src2/top.txt
run add new.pak -C src top.txt dir
expect "add to a new archive" 0
run list new.pak
check "added names" [ "$(awk '{print $1, $6}' out | sort | tr '\n' ' ')" = \
    "----ac dir\\a.txt ----ac dir\\sub\\b.txt ----ac top.txt d----- dir d----- dir\\sub d----- dir\\void " ]
run extract new.pak -C round
check "round trip" diff -r src round
# The number of threads changes nothing in what is written.
head -c 400000 /dev/urandom >src/threads.bin
cat src/threads.bin src/top.txt >/dev/null  # the one read that may move their access times
for n in 1 3; do
    run --threads "$n" add "threads$n.pak" -C src threads.bin top.txt
    expect "add with --threads $n" 0
done
check "the same archive with 1 and 3 threads" cmp -s threads1.pak threads3.pak
rm src/threads.bin
for n in 0 "" " " -1 1x abc 99999999999999999999; do
    run --threads "$n" add threads0.pak -C src top.txt
    expect "--threads '$n'" 2 "whole number"
    run add threads0.pak --threads="$n" -C src top.txt
    expect "add --threads='$n'" 2 "whole number"
done
check "no archive made with a wrong --threads" [ ! -e threads0.pak ]

run add new.pak -C src2 --into DIR extra.txt
expect "add --into" 0
run add new.pak -C src2 top.txt
run extract new.pak -C round2
check "add --into places the file" [ "$(cat round2/dir/extra.txt)" = "extra" ]
check "add replaces an entry" [ "$(cat round2/top.txt)" = "new" ]
run list new.pak
check "a folder already there is not added twice" [ "$(grep -c ' dir$' out)" = 1 ]

run add new.pak -C src2 --into nowhere extra.txt
expect "add --into a missing folder" 1 "no such folder"
run add other.pak -C src missing.txt
expect "add a missing path" 1 "no such file"
check "nothing created for a missing path" [ ! -e other.pak ]
run add other.pak -C src ../top.txt
expect "add a path outside SRCDIR" 2

cp new.pak before.pak
shimrun SHIM_SIGNALS=progress:1:2 add new.pak -C src2 extra.txt
expect "cancel add" 130 "unchanged"
check "cancelled add leaves the archive as it was" cmp -s new.pak before.pak
shimrun SHIM_SIGNALS=progress:1:2 add fresh.pak -C src top.txt
expect "cancel a new archive" 130 "not created"
check "no file left for a cancelled new archive" [ ! -e fresh.pak ]
check "no temporary files left" [ -z "$(ls | grep '_$')" ]

# --- names in Cyrillic and CJK, and a 600-character path
beetle=$(printf '\320\226\321\203\320\272')   # Жук
kanji=$(printf '\346\274\242\345\255\227')    # 漢字
deep=$beetle
# ${#deep} counts bytes here (LC_ALL=C): 2 for each Cyrillic letter
while [ ${#deep} -lt 660 ]; do deep="$deep/$beetle-$(printf '%040d' 0)"; done
mkdir -p "u/$deep" "$kanji"
echo deep >"u/$deep/$kanji.txt"
echo top >"u/$beetle.txt"
long=$(cd u && find . -name "$kanji.txt" | cut -c3-)
check "the deep path is 600 characters or more" [ "$(printf %s "$long" | LC_ALL=C.UTF-8 wc -m)" -ge 600 ]
run add "$kanji/$beetle.pak" -C u "$beetle" "$beetle.txt"
expect "add Cyrillic and CJK names" 0
run list "$kanji/$beetle.pak"
check "the whole long path is listed" grep -qF "$(printf %s "$long" | tr / '\\')" out
run extract "$kanji/$beetle.pak" -C "$kanji/out"
expect "extract to a CJK folder" 0
check "wide round trip" diff -r u "$kanji/out"
run delete "$kanji/$beetle.pak" "$beetle.txt"
expect "delete a Cyrillic name" 0
check "only the folder is left" [ "$("$pak" list "$kanji/$beetle.pak" | grep -c "$beetle.txt")" = 0 ]

# --- paths counted in characters: 620 Cyrillic ones (1235 bytes) extract
# whole; 1023 are stored, 1024 are one too many
zhe=$(printf '\320\266')
rep() { r=; i=0; while [ $i -lt "$2" ]; do r="$r$1"; i=$((i + 1)); done; printf %s "$r"; }
c100=$(rep "$zhe" 100) c120=$(rep "$zhe" 120)
p620="$c100/$c100/$c100/$c100/$c100/$(rep "$zhe" 115)"
mkdir -p "ru/${p620%/*}" && echo whole >"ru/$p620"
run add ru.pak -C ru "$c100"
expect "add a path of 620 Cyrillic characters" 0
run extract ru.pak -C ru-out
expect "extract a path of 620 Cyrillic characters" 0
check "the path of 620 characters extracts whole" holds "ru-out/$p620" whole
d8="$c120/$c120/$c120/$c120/$c120/$c120/$c120/$c120"
mkdir -p "lim/$d8" && echo in >"lim/$d8/$(rep "$zhe" 55)" && echo out >"lim/$d8/$(rep "$zhe" 56)"
run add lim.pak -C lim "$c120"
expect "add: 1024 characters are one too many" 1 "$(rep "$zhe" 56): its path needs more than 1023 characters"
run extract lim.pak -C lim-out
check "1023 characters are stored and extract" holds "lim-out/$d8/$(rep "$zhe" 55)" in
check "1024 are not" [ ! -e "lim-out/$d8/$(rep "$zhe" 56)" ]

# --- delete
cp basic.pak del.pak
cp basic.pak del.pak
run delete del.pak nope
expect "delete of nothing" 1 "nothing to delete"
check "nothing matched: archive untouched" cmp -s del.pak basic.pak
run delete del.pak data README.TXT nope
expect "delete a folder and a file" 1 "nope: no such entry"
run list del.pak
check "only the rest remains" [ "$(awk '{print $6}' out)" = "empty" ]

cp cut.pak cut2.pak
run delete cut2.pak one.txt
expect "delete from a cut-short archive" 1
check "a cut-short archive is not rebuilt" cmp -s cut2.pak cut.pak

cp many.pak del2.pak
shimrun SHIM_SIGNALS=progress:2:2 delete del2.pak f01.txt
expect "cancel delete" 130 "unchanged"
check "cancelled delete leaves the archive as it was" cmp -s del2.pak many.pak

finish

#!/bin/sh
# pak extract against a destination an attacker prepares or changes while it
# runs, against FIFOs, and against entries that land on one name: nothing is
# written outside the destination, nothing blocks, nothing is overwritten
# unsaid. Usage: extract_safety_test.sh PAK MAKE_FIXTURES SHIM LINUX_HOST_PLUGIN
. "$(dirname "$0")/lib.sh"

from_archive="from the archive"
# fresh: an empty destination d and a folder outside it holding secret
fresh() {
    rm -rf d outside && mkdir d outside && echo secret >outside/secret
}
outside_untouched() { [ "$(ls outside)" = secret ] && [ "$(cat outside/secret)" = secret ]; }

# --- a hard link inside the destination to a file outside
fresh
ln outside/secret d/hard.txt
run extract victim.pak -C d
expect "hard link in the way" 0
check "hard link: the file outside keeps its content" outside_untouched
check "hard link: the name holds the entry" holds d/hard.txt "$from_archive"
check "hard link: the file outside has no second name" [ "$(stat -c %h outside/secret)" = 1 ]

# --- a FIFO at a destination: replaced, never opened
fresh
mkfifo d/fifo.txt
timeout 20 "$pak" extract victim.pak -C d >out 2>err; rc=$?
expect "FIFO in the way" 0
check "FIFO: replaced by the entry" holds d/fifo.txt "$from_archive"

# --- a symbolic link planted at a file's name just before the plugin writes
fresh
shimrun SHIM_BEFORE='[ "$SHIM_ENTRY" = link.txt ] && ln -s ../outside/secret d/link.txt; true' extract victim.pak -C d
expect "link planted at the name" 0
check "planted link: the file outside keeps its content" outside_untouched
check "planted link: replaced by the entry" holds d/link.txt "$from_archive"

# --- a folder swapped for a link to the outside while its files are written
fresh
shimrun SHIM_BEFORE='[ "$SHIM_ENTRY" = "dir\\f2.txt" ] && mv d/dir d/dir.moved && ln -s ../outside d/dir; true' \
    extract victim.pak -C d
check "swapped folder: nothing written outside" outside_untouched
check "swapped folder: the file went into the folder pak had open" holds d/dir.moved/f2.txt "$from_archive"

# --- the same races run by a real process, many times
if command -v python3 >/dev/null; then
    fresh
    python3 -c '
import os, shutil
while True:
    for path, target in (("d/race.txt", "../outside/secret"), ("d/dir", "../outside")):
        try:
            os.unlink(path)
        except IsADirectoryError:
            shutil.rmtree(path, ignore_errors=True)
        except OSError:
            pass
        try:
            os.symlink(target, path)
        except OSError:
            pass' &
    attacker=$!
    for _ in $(seq 30); do "$pak" extract victim.pak -C d >/dev/null 2>&1; done
    kill "$attacker"; wait "$attacker" 2>/dev/null
    check "racing attacker: nothing written outside" outside_untouched
else
    skip "racing attacker (no python3)"
fi

# --- an existing file stays as it was when its entry fails or is cancelled
fresh
echo old >d/bad.txt
run extract corrupt.pak -C d
expect "failed entry over a file" 1 "bad.txt"
check "failed entry: the file at its name untouched" holds d/bad.txt old
echo old >d/f03.txt
shimrun SHIM_SIGNALS=progress:3:2 extract many.pak -C d --threads 1
expect "cancelled entry over a file" 130 "f03.txt"
check "cancelled entry: the file at its name untouched" holds d/f03.txt old
check "no staging folder left" [ -z "$(ls -A d | grep '^\.pak-')" ]

# --- the archive itself is never overwritten or removed
rm -rf selfdir && mkdir selfdir && cp self.pak selfdir/
(cd selfdir && "$pak" extract self.pak) >out 2>err; rc=$?
expect "an entry named as the archive" 1 "self.pak: .*is the archive being read"
check "the archive stays whole" cmp -s selfdir/self.pak self.pak
check "the other entries are extracted" holds selfdir/other.txt other

# --- entries that land on one name: the first stays, the second fails
fresh
run extract clash.pak -C d
expect "two entries on one name" 1 "a_b: .*written by an earlier entry"
check "the first entry stays" holds d/a_b first
check "a path of 1023 characters is warned about" grep -q "may have been cut short" err
check "the first entry cut to one path stays" [ "$(cat d/deep*/deep*/deep*/deep*/deep*/g*)" = "deep one" ]
check "paths past 259 characters are whole" [ "$(cat d/long*/f*)" = "long one
long two" ]
run extract twins.pak -C d
expect "names differing in case are two files here" 0
check "both case twins extracted" [ "$(cat d/a.txt d/A.txt)" = "lower
upper" ]

# --- names Windows maps to devices or changes are ordinary files here
fresh
run extract devices.pak -C d
expect "device names" 0
check "device names: six files, each with its own content" [ "$(cat d/* | sort | tr '\n' ' ')" = \
    "COM1 CON aux file file. nul.txt " ]

# --- a FIFO given as the archive: refused by every command, nothing blocks
mkfifo fifo.pak
mkdir -p fsrc && echo x >fsrc/x
for command in "list fifo.pak" "extract fifo.pak -C d" "delete fifo.pak x" "add fifo.pak -C fsrc x" \
               "check fifo.pak"; do
    # shellcheck disable=SC2086
    timeout 20 "$pak" $command >out 2>err; rc=$?
    check "pak $command: does not block" [ "$rc" != 124 ]
    check "pak $command: not a regular file" grep -q "not a regular file" out err
    check "pak $command: exit 1" [ "$rc" = 1 ]
done

# --- --json flags names that may not be the stored ones
if command -v python3 >/dev/null; then
    run list clash.pak --json
    check "json flags" python3 -c '
import json, sys
flags = {e["path"][-3:]: (e["name_may_differ"], e["name_notes"]) for e in json.load(open("out"))}
sys.exit(not (flags["a_b"][0] and flags["ddd"] == (False, []) and flags["ff1"] == (False, []) and flags["ggg"][0]
              and flags["ggg"][1] == ["may be cut short", "another entry reports this path"]))'
    run list basic.pak --json
    check "json: ordinary names are not flagged" python3 -c '
import json, sys
sys.exit(any(e["name_may_differ"] for e in json.load(open("out"))))'
else
    skip "JSON checks (no python3)"
fi

finish

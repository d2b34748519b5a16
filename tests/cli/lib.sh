# What the pak test scripts share: sourced with the arguments CTest gives
# them, PAK MAKE_FIXTURES SHIM LINUX_HOST_PLUGIN. It makes a work folder with
# the fixtures, enters it and offers assertions.
set -u
export LC_ALL=C
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
pak=$(absolute "$1")
shim=$(absolute "$3")
linuxhost=$(absolute "$4")
plugin=$(dirname "$pak")/pak.wcx
work=$(mktemp -d)
# Tests take permissions away; give them back so that everything goes.
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
"$2" "$work" || exit 1
cd "$work" || exit 1

passed=0 failed=0 skipped=0
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
skip() { skipped=$((skipped + 1)); echo "SKIP: $*"; }
# check NAME CONDITION...: one assertion
check() {
    name=$1; shift
    if "$@"; then passed=$((passed + 1)); else fail "$name"; sed 's/^/  stderr: /' err 2>/dev/null; fi
}
# run ARGS...: pak's stdout in out, stderr in err, exit code in rc
run() { "$pak" "$@" >out 2>err; rc=$?; }
# shimrun [SHIM_X=VALUE...] ARGS...: run, through the shim with those settings
shimrun() {
    k=0
    for a; do case $a in SHIM_*=*) k=$((k + 1)) ;; *) break ;; esac; done
    [ "$k" = 0 ] && set -- "$pak" --plugin "$shim" "$@"
    j=0 n=$#
    for a; do
        j=$((j + 1))
        set -- "$@" "$a"
        [ "$j" = "$k" ] && set -- "$@" "$pak" --plugin "$shim"
    done
    shift "$n"
    env SHIM_PLUGIN="$plugin" "$@" >out 2>err; rc=$?
}
# expect NAME RC [STDERR-PATTERN]: the last run's exit code and message
expect() {
    check "$1: exit $rc, wanted $2" [ "$rc" = "$2" ]
    [ -z "${3:-}" ] || check "$1: stderr has '$3'" grep -q -- "$3" err
}
# holds PATH TEXT: PATH is a regular file (not a link) holding TEXT
holds() { [ -f "$1" ] && [ ! -L "$1" ] && [ "$(cat "$1")" = "$2" ]; }
# listed ARCHIVE: the paths pak lists, one a line
listed() { "$pak" list "$1" | cut -c52-; }
# wait_for TEST...: up to 10 s for a condition while pak runs
wait_for() { n=0; while ! "$@" && [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done; }
# interrupt_extract DIR ARGS...: pak extract ARGS -C DIR (out, err, rc) with
# SIGINT from outside once a file is staged in DIR, which fresh_DIR makes
# before each try. Extracting is fast enough that on a busy machine the
# signal may come only once pak has finished; then it is sent again to a
# fresh extraction.
interrupt_extract() {
    dir=$1; shift
    for try in 1 2 3 4 5; do
        "fresh_$dir"
        "$pak" extract "$@" -C "$dir" >out 2>err &
        pid=$!
        wait_for eval '[ -n "$(find "$dir" -name entry -size +0)" ]'
        kill -INT "$pid"; wait "$pid"; rc=$?
        [ "$rc" = 0 ] || break
    done
}
mtime() { date -r "$1" '+%Y-%m-%d %H:%M:%S'; }
finish() {
    echo "$passed passed, $failed failed, $skipped skipped"
    [ "$failed" = 0 ]
}

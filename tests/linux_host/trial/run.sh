#!/bin/sh
# Tries the Linux-host flavour in Debian's doublecmd under Xvfb, by keyboard:
# opens a sample archive made by our own code, extracts a folder, packs a file
# into the archive and deletes a folder from it, with a screenshot after each
# step. The folders and the archive are named in Cyrillic and CJK, and the
# sample holds such names and a path of over 600 characters: the host reaches them
# through the wide functions. Needs: apt-get install doublecmd-gtk xvfb xdotool imagemagick.
# Not part of the test command: it needs a GUI and waits on the clock.
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${BUILD_DIR:-$root/build}/main
plugin=$build/linux-host/pak.wcx
work=${TRIAL_DIR:-$(mktemp -d /tmp/pak-trial-XXXXXX)}
display=${TRIAL_DISPLAY:-:77}
for tool in doublecmd Xvfb xdotool import c++; do
    command -v $tool >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
[ -f "$plugin" ] || { echo "build $plugin first" >&2; exit 2; }

left="$work/$(printf '\320\226\321\203\320\272')"      # Жук
right="$work/$(printf '\346\274\242\345\255\227')"    # 漢字
mkdir -p "$work/cfg" "$left" "$right" "$work/shots"
c++ -std=c++20 -I"$root" "$root/tests/linux_host/trial/make_sample.cpp" -o "$work/make_sample" -lz
"$work/make_sample" "$left/$(printf '\320\266\321\203\320\272')-sample.pak"
echo "fresh file" > "$right/new.txt"
plugin_entry="<WcxPlugin Enabled=\"True\"><ArchiveExt>pak</ArchiveExt><Path>$plugin</Path><Flags>79</Flags></WcxPlugin>"

export DISPLAY=$display
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
dc=
stop() {
    kill "$dc" 2>/dev/null || return 0
    sleep 2
    kill -KILL "$dc" 2>/dev/null || true
}
cleanup() {
    [ -n "$dc" ] && stop
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
sleep 2
start() {
    TZ=${TRIAL_TZ:-XXX-2} doublecmd --config-dir="$work/cfg" "$left" "$right" >>"$work/doublecmd.log" 2>&1 &
    dc=$!
    window=
    for _ in $(seq 30); do
        sleep 1
        window=$(xdotool search --name "Double Commander" 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
    done
    [ -n "$window" ] || { echo "no window; see $work/doublecmd.log" >&2; exit 1; }
    sleep 2
    xdotool windowmove "$window" 0 0 windowsize "$window" 1260 700
    xdotool windowfocus "$window"
    sleep 1
}
# A first run writes the default settings as it quits; then the plugin is
# registered for the extension, with the capabilities that the host would
# have read from GetPackerCaps when a user added it.
start
xdotool key alt+x
wait "$dc" || true
sed -i "s|<WcxPlugins>|<WcxPlugins>$plugin_entry|" "$work/cfg/doublecmd.xml"
# The stored times are local: in any zone the host must show 2023-11-14 22:13.
start
shot() { sleep 3; import -window root "$work/shots/$1.png"; echo "screenshot $work/shots/$1.png"; }

xdotool key Down Return                 # open sample.pak
shot 1-listed
xdotool key Down F5; sleep 2; xdotool key Return   # extract the folder "models"
shot 2-extracted
xdotool key Tab ctrl+r; sleep 1
xdotool key End F5; sleep 2; xdotool key Return    # pack new.txt into the archive
sleep 4; xdotool key Tab
shot 3-packed
xdotool key Home Down F8; sleep 2; xdotool key Return   # delete the folder "models"
shot 4-deleted

echo "extracted (times in UTC):"
find "$right" -exec env TZ=UTC stat -c '  %A %8s %y %n' {} \;

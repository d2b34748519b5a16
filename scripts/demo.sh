#!/bin/sh
# The main job on a sample of its own: builds the plugin and pak, makes a
# small folder shaped like game data, packs it into a new archive, lists the
# archive, extracts it into another folder and compares the two folders.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}/main
work=${DEMO_DIR:-$root/build/demo}

"$root/scripts/deps.sh" python3
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target pak pakcli >/dev/null

rm -rf "$work" && mkdir -p "$work"
python3 "$root/bench/make_corpus.py" "$work/sample" --size demo
pak="$build/pak"

echo "== pak add: packing the sample into a new archive"
(cd "$work/sample" && "$pak" add "$work/sample.pak" *)
ls -l "$work/sample.pak"

echo "== pak list (first entries)"
"$pak" list "$work/sample.pak" | head -n 12
echo "   ... $("$pak" list "$work/sample.pak" | wc -l) entries in all"

echo "== pak extract"
"$pak" extract "$work/sample.pak" -C "$work/extracted"

echo "== comparing the extracted folder with the sample"
diff -r "$work/sample" "$work/extracted" && echo "identical: every file came back byte for byte"

"""Opening and listing 100,000 entries: pak list beside unzip -l and 7z l on a
zip of the same names. Prints times, ratios and the plugin's memory per entry."""
import os
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/main"
pak = os.path.join(build, "pak")
benchlib.require("unzip", "7z")

with tempfile.TemporaryDirectory() as work:
    archive = os.path.join(work, "listing.pak")
    names_file = os.path.join(work, "names.txt")
    benchlib.run([os.path.join(build, "bench", "make_listing"), archive, names_file], runs=1, warmup=0)
    names = open(names_file).read().split("\n")[:-1]
    zpath = os.path.join(work, "listing.zip")
    with zipfile.ZipFile(zpath, "w", zipfile.ZIP_STORED) as z:
        for n in names:
            z.writestr(n, b"")
    tiny = os.path.join(work, "tiny.pak")
    with open(tiny, "wb") as f:  # a header and an empty root
        f.write(bytes([1, 0, 0, 0]) + b"G3V0" + bytes(8) + bytes([2, 0, 0, 0, 0, 0, 0, 0])
                + (48).to_bytes(8, "little") * 2 + (84).to_bytes(8, "little") + bytes(36))

    rows = [
        ("pak list (100,110 entries)", *benchlib.run([pak, "list", archive])),
        ("unzip -l", *benchlib.run(["unzip", "-l", zpath])),
        ("7z l", *benchlib.run(["7z", "l", zpath])),
    ]
    benchlib.table(rows)
    _, base_peak = benchlib.run([pak, "list", tiny])
    entries = len(names)
    name_bytes = sum(len(os.path.basename(n.rstrip("/"))) + 1 for n in names)
    per_entry = ((rows[0][2] - base_peak) * 1024 - name_bytes) / entries
    print(f"unzip -l / pak list: {rows[1][1] / rows[0][1]:.2f}x   7z l / pak list: {rows[2][1] / rows[0][1]:.2f}x"
          f"   (target: unzip -l at least 5x slower)")
    print(f"memory: {per_entry:.0f} bytes per entry beyond its name (target: under 200)")

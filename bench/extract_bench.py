"""Extracting the corpus: pak extract on one thread and on two beside unzip -o -q
and 7z x -mmt1 of the same files zipped at level 1, and beside a plain zlib
inflate loop over the archive's own streams on one thread (the limit for one).
Usage: extract_bench.py BUILD_DIR [--full]"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402
from benchlib import Row  # noqa: E402

args = benchlib.start(sys.argv[1:], "zip", "unzip", "7z")
build, pak = args.build, args.pak

folder, key = benchlib.corpus(build, args.size)
archive = benchlib.packed(build, pak, folder, key)
zipped = benchlib.cached(folder + ".zip", key + " zip -1",
                         lambda p: benchlib.subprocess.run(["zip", "-1", "-r", "-q", p, "."], cwd=folder, check=True))
files, size = benchlib.tree_size(folder)
print(f"{args.size} corpus: {files} files, {size / 1e6:.1f} MB; archive {os.path.getsize(archive) / 1e6:.1f} MB, "
      f"zip {os.path.getsize(zipped) / 1e6:.1f} MB")

work = os.path.join(build, "work-extract")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
out = {k: os.path.join(work, k) for k in ("loop", "pak", "pak2", "unzip", "7z")}
rows = benchlib.compare([
    Row("plain zlib inflate loop (the limit)", [os.path.join(build, "bench", "inflate_loop"), archive, out["loop"]],
        setup=benchlib.fresh(out["loop"])),
    Row("pak extract --threads 1", [pak, "extract", "--threads", "1", archive, "-C", out["pak"]],
        setup=benchlib.fresh(out["pak"])),
    Row("pak extract --threads 2", [pak, "extract", "--threads", "2", archive, "-C", out["pak2"]],
        setup=benchlib.fresh(out["pak2"])),
    Row("unzip -o -q (zip -1)", ["unzip", "-o", "-q", zipped, "-d", out["unzip"]], setup=benchlib.fresh(out["unzip"])),
    Row("7z x -mmt1 (zip -1)", ["7z", "x", "-mmt1", "-bd", "-y", "-o" + out["7z"], zipped],
        setup=benchlib.fresh(out["7z"])),
], runs=args.runs)
for k, o in out.items():
    if benchlib.tree_size(o) != (files, size):
        sys.exit(f"{k}: the output is not the corpus: {benchlib.tree_size(o)}")
shutil.rmtree(work)

benchlib.report(rows, mb=size / 1e6)
loop, pak_row, pak2_row, unzip, sevenzip = rows
print(f"unzip / loop: {unzip.ratio:.2f}x   7z / loop: {sevenzip.ratio:.2f}x   "
      f"(measured elsewhere on this kind of machine: 2.0x and 1.6x, the loop at about 270 MB/s)")
benchlib.verdict(pak_row.ratio, 1.10, "pak extract on 1 thread / loop")
benchlib.verdict(pak2_row.ratio, 0.60, "pak extract on 2 threads / loop")

"""Packing the corpus folder into a new archive: pak add beside zip -1 -r -q,
7z a -tzip -mx1 -mmt1 and tar -c | pigz -1 -p 1, and beside a plain zlib
level-1 loop with one deflate state over the same files (the limit).
Usage: add_bench.py BUILD_DIR [--full]"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402
from benchlib import Row  # noqa: E402

args = benchlib.start(sys.argv[1:], "zip", "7z", "tar", "pigz")
build, pak = args.build, args.pak

folder, _ = benchlib.corpus(build, args.size)
files, size = benchlib.tree_size(folder)
print(f"{args.size} corpus: {files} files, {size / 1e6:.1f} MB")

work, out = benchlib.workspace(build, "add", ("loop", "pak", "zip", "7z.zip", "tar.gz"))
rows = benchlib.compare([
    Row("plain zlib level-1 loop (the limit)", [os.path.join(build, "bench", "deflate_loop"), folder, out["loop"]],
        setup=benchlib.fresh(out["loop"])),
    Row("pak add", [pak, "add", out["pak"], "-C", folder, "."], setup=benchlib.fresh(out["pak"])),
    Row("zip -1 -r -q", ["zip", "-1", "-r", "-q", out["zip"], "."], cwd=folder, setup=benchlib.fresh(out["zip"])),
    Row("7z a -tzip -mx1 -mmt1", ["7z", "a", "-tzip", "-mx1", "-mmt1", "-bd", out["7z.zip"], "."], cwd=folder,
        setup=benchlib.fresh(out["7z.zip"])),
    Row("tar -c | pigz -1 -p 1", ["sh", "-c", f"tar -c . | pigz -1 -p 1 > '{out['tar.gz']}'"], cwd=folder,
        setup=benchlib.fresh(out["tar.gz"])),
], runs=args.runs)
sizes = {k: os.path.getsize(o) / 1e6 for k, o in out.items()}
shutil.rmtree(work)

benchlib.report(rows, mb=size / 1e6)
print("output MB: " + "  ".join(f"{k} {v:.1f}" for k, v in sizes.items()))
loop, pak_row, zip_row, sevenzip, tarpigz = rows
print(f"zip / loop: {zip_row.ratio:.2f}x   7z / loop: {sevenzip.ratio:.2f}x   tar|pigz / loop: {tarpigz.ratio:.2f}x   "
      f"(measured elsewhere on this kind of machine: 1.3x, 1.6x and level, the loop at about 67 MB/s)")
print("(the loop and pak sync their output to disk at the end; zip, 7z and tar|pigz do not)")
benchlib.verdict(pak_row.ratio, 1.10, "pak add / loop")

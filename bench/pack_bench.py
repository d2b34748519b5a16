"""Packing the corpus folder into a new archive with several threads: pak add
with 1 and 2 threads beside tar -c | pigz -1 -p 2 (as it is, and with its output
synced as pak syncs the archive) and 7zz a -tzip -mx1 -mmt2,
and beside the single-thread zlib level-1 loop (the limit one thread reaches).
The 1- and 2-thread archives must be the same byte for byte.
--lopsided: the quick corpus with one file holding a third of the bytes.
Usage: pack_bench.py BUILD_DIR [--full | --lopsided] [--runs N]"""
import filecmp
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402
from benchlib import Row  # noqa: E402

args = benchlib.start(sys.argv[1:], "7zz", "tar", "pigz")
build, pak = args.build, args.pak

folder, _ = benchlib.lopsided_corpus(build) if args.size == "lopsided" else benchlib.corpus(build, args.size)
files, size = benchlib.tree_size(folder)
print(f"{args.size} corpus: {files} files, {size / 1e6:.1f} MB, {os.cpu_count()} processors")

work, out = benchlib.workspace(build, "pack", ("loop", "pak1", "pak2", "7z.zip", "tar.gz", "synced.tar.gz"))


def pak_add(threads):
    return Row(f"pak --threads {threads} add", [pak, "--threads", str(threads), "add", out[f"pak{threads}"], "-C",
                                                folder, "."], setup=benchlib.fresh(out[f"pak{threads}"]))


rows = benchlib.compare([
    Row("plain zlib level-1 loop (the limit)", [os.path.join(build, "bench", "deflate_loop"), folder, out["loop"]],
        setup=benchlib.fresh(out["loop"])),
    pak_add(1),
    pak_add(2),
    Row("tar -c | pigz -1 -p 2", ["sh", "-c", f"tar -c . | pigz -1 -p 2 > '{out['tar.gz']}'"], cwd=folder,
        setup=benchlib.fresh(out["tar.gz"])),
    # The same with its output synced as pak's is: like for like.
    Row("tar -c | pigz -1 -p 2, synced", ["sh", "-c", f"tar -c . | pigz -1 -p 2 > '{out['synced.tar.gz']}' && "
                                          f"sync '{out['synced.tar.gz']}'"], cwd=folder,
        setup=benchlib.fresh(out["synced.tar.gz"])),
    Row("7zz a -tzip -mx1 -mmt2", ["7zz", "a", "-tzip", "-mx1", "-mmt2", "-bd", out["7z.zip"], "."], cwd=folder,
        setup=benchlib.fresh(out["7z.zip"])),
], runs=args.runs)
# Both made in the last round, when reading the corpus no longer moves its access times.
same = filecmp.cmp(out["pak1"], out["pak2"], shallow=False)
sizes = {k: os.path.getsize(o) / 1e6 for k, o in out.items()}
shutil.rmtree(work)

benchlib.report(rows, mb=size / 1e6)
print("output MB: " + "  ".join(f"{k} {v:.1f}" for k, v in sizes.items()))
loop, pak1, pak2, tarpigz, synced, sevenzip = rows
print(f"peak RSS: pak 1 thread {pak1.peak / 1024:.1f} MiB, 2 threads {pak2.peak / 1024:.1f} MiB")
print(f"tar|pigz -p 2 / loop: {tarpigz.ratio:.2f}x   7zz -mmt2 / loop: {sevenzip.ratio:.2f}x")
print("(the loop, pak and the synced tar|pigz sync their output to disk at the end; 7zz and tar|pigz do not)")
print(f"1- and 2-thread archives: {'identical' if same else 'DIFFERENT'}")
benchlib.verdict(pak2.ratio, 0.53, "pak --threads 2 add / loop")
benchlib.verdict(pak1.ratio, 1.05, "pak --threads 1 add / loop")
# Pair by pair, as the targets against the loop: a drifting machine slows both alike.
versus = benchlib.paired(pak2, tarpigz)
print(f"pak --threads 2 add / tar | pigz -p 2, pair by pair: {versus:.3f}x; ahead: {'yes' if versus < 1 else 'NO'}")
print(f"pak --threads 2 add / tar | pigz -p 2 synced, pair by pair: {benchlib.paired(pak2, synced):.3f}x")
if not same:
    sys.exit("the archives written with 1 and 2 threads differ")

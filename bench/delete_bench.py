"""Deleting one small entry from the packed corpus with pak delete, beside cp of
the same archive followed by a sync of the copy (the limit: one read, one
write and one sync of the retained bytes). Usage: delete_bench.py BUILD_DIR [--full]"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402
from benchlib import Row  # noqa: E402

args = benchlib.start(sys.argv[1:], "cp", "sync")
build, pak = args.build, args.pak

folder, key = benchlib.corpus(build, args.size)
master = benchlib.packed(build, pak, folder, key)
# Small text files about halfway through the archive's order.
names = sorted(os.path.relpath(os.path.join(top, n), folder)
               for top, _, files in os.walk(folder) for n in files if n.endswith(".txt"))
victim, other = names[len(names) // 2], names[len(names) // 2 + 1]
# pak add puts each new entry first among its siblings, so its data lie in the
# reverse of the directory's order within a folder; a rebuild puts them in order.
ordered = benchlib.cached(master[:-4] + "-rebuilt.pak", key, lambda p: (
    shutil.copyfile(master, p), subprocess.run([pak, "delete", p, other], check=True)))
print(f"{args.size} archive: {os.path.getsize(master) / 1e6:.1f} MB; deleting {victim} "
      f"({os.path.getsize(os.path.join(folder, victim))} bytes)")

work = os.path.join(build, "work-delete")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
target, copy = os.path.join(work, "target.pak"), os.path.join(work, "copy.pak")


def fresh_target(source):
    """A setup step: the target a synced copy of source, so that no
    write-back of it runs during the timing, and no copy left by another row
    (a fresh copy left beside it made pak delete twice as slow here)."""
    def step():
        benchlib.fresh(copy)()
        shutil.copyfile(source, target)
        subprocess.run(["sync", target], check=True)
    return step


rows = benchlib.compare([
    Row("cp + sync of the copy (the limit)", ["sh", "-c", f"cp '{master}' '{copy}' && sync '{copy}'"],
        setup=lambda: [benchlib.fresh(p)() for p in (copy, target)]),
    Row("pak delete, archive as pak add wrote it", [pak, "delete", target, victim], setup=fresh_target(master)),
    Row("pak delete, archive rebuilt once", [pak, "delete", target, victim], setup=fresh_target(ordered)),
    Row("cp + sync + mv over the original",
        ["sh", "-c", f"cp '{master}' '{copy}' && sync '{copy}' && mv '{copy}' '{target}'"],
        setup=fresh_target(master)),
], runs=args.runs)
shutil.rmtree(work)

benchlib.report(rows, mb=os.path.getsize(master) / 1e6)
print(f"replacing the original costs cp + sync {rows[3].ratio - 1:.2f}x more here: the old archive's blocks are "
      "freed (and discarded, on a file system mounted with discard) when the new one takes its name")
benchlib.verdict(rows[1].ratio, 1.20, "pak delete / (cp + sync)")
benchlib.verdict(benchlib.paired(rows[1], rows[3]), 1.20, "pak delete / (cp + sync + mv)")

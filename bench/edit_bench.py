"""Small edits of large archives, which are appended in place and committed by
one header write: one PackFiles call adding a 10 KB file and one DeleteFiles
call removing it (bench/edit_call times the call alone), on the packed corpus
and on an archive of 100,000 small files; beside them what a host's listing
costs (the directory read) and whole pak add/delete runs. Then 100 such adds
and deletes in turn: the file may grow by the dead space they leave only up
to a quarter of it, and every entry still reads back.
Usage: edit_bench.py BUILD_DIR [--full] [--runs N]"""
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402

args = benchlib.start(sys.argv[1:])
build, pak = args.build, args.pak
edit = os.path.join(build, "bench", "edit_call")
plugin = os.path.join(build, "pak.wcx")
runs = max(args.runs, 5)

folder, key = benchlib.corpus(build, args.size)
master = benchlib.packed(build, pak, folder, key)
work = os.path.join(build, "work-edit")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "src"))
with open(os.path.join(work, "src", "new10k.bin"), "wb") as f:
    f.write(os.urandom(10240))
names = os.path.join(work, "names.txt")
with open(names, "w") as f:
    f.write("new10k.bin\n")
nothing = os.path.join(work, "nothing.txt")
open(nothing, "w").close()


def call(*argv):
    out = subprocess.run([edit, plugin, *argv], check=True, stdout=subprocess.PIPE, text=True).stdout
    return float(out.strip())


def small_files(n):
    """An archive of n small files in one folder, made with this plugin."""
    def make(path):
        src = path + ".src"
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(os.path.join(src, "d"))
        with open(path + ".names", "w") as lst:
            for i in range(n):
                with open(os.path.join(src, "d", f"f{i:06d}"), "w") as f:
                    f.write(f"file {i}\n")
                lst.write(f"d\\f{i:06d}\n")
        call("pack", path, src + os.sep, path + ".names")
        shutil.rmtree(src)
    return benchlib.cached(os.path.join(build, f"small-{n}.pak"), f"{n} v1", make)


def edits(fixture, label):
    """Median milliseconds of the add and the delete call on a synced copy."""
    target = os.path.join(work, "target.pak")
    shutil.copyfile(fixture, target)
    subprocess.run(["sync", target], check=True)
    adds, deletes, lists = [], [], []
    for i in range(runs + 1):
        a = call("pack", target, os.path.join(work, "src") + os.sep, names)
        d = call("delete", target, names)
        t = benchlib.timed([pak, "list", target])[0]
        if i:
            adds.append(a)
            deletes.append(d)
            lists.append(t)
    add, delete, listing = (statistics.median(x) * 1000 for x in (adds, deletes, lists))
    size = os.path.getsize(fixture) / 1e6
    print(f"{label} ({size:.0f} MB): add 10 KB {add:.1f} ms, delete {delete:.1f} ms "
          f"(medians of {runs}); pak list, the directory read by a host, {listing:.1f} ms")
    return add, delete, target


add, delete, target = edits(master, f"{args.size} corpus archive")
whole_add = benchlib.timed([pak, "add", target, "-C", os.path.join(work, "src"), "new10k.bin"])[0]
whole_delete = benchlib.timed([pak, "delete", target, "new10k.bin"])[0]
print(f"  whole pak runs, with pak's own listings before and after: add {whole_add * 1000:.0f} ms, "
      f"delete {whole_delete * 1000:.0f} ms")
small_add, small_delete, _ = edits(small_files(100000), "archive of 100,000 small files")

# 100 adds and deletes in turn on the corpus archive.
shutil.copyfile(master, target)
for i in range(50):
    call("pack", target, os.path.join(work, "src") + os.sep, names)
    call("delete", target, names)
grown = os.path.getsize(target)
tested = subprocess.run([pak, "extract", target, "--test"], stdout=subprocess.DEVNULL).returncode
call("pack", target, os.path.join(work, "src") + os.sep, nothing)  # an empty list compacts
compact = os.path.getsize(target)
print(f"after 100 alternating adds and deletes: {grown / 1e6:.1f} MB, compacted {compact / 1e6:.1f} MB, "
      f"{grown / compact:.2f}x; pak extract --test {'read every entry' if tested == 0 else 'FAILED'}")
shutil.rmtree(work)

benchlib.verdict(add / 50, 1.0, "add on the corpus / 50 ms")
benchlib.verdict(delete / 50, 1.0, "delete on the corpus / 50 ms")
benchlib.verdict(small_add / 150, 1.0, "add on 100,000 small files / 150 ms")
benchlib.verdict(small_delete / 150, 1.0, "delete on 100,000 small files / 150 ms")
benchlib.verdict(grown / compact, 1.34, "size after 100 edits / compacted")
if tested:
    sys.exit("pak extract --test failed after the edits")

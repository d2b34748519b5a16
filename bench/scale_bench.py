"""How bulk edits scale with the folder they edit: at N = 1,000, 10,000 and
100,000, add N new files into a folder of N, add the same N files again
(each replaces its entry), and delete N of a folder's 2N names, each as one
PackFiles or DeleteFiles call timed alone (bench/edit_call). The cost per
name at every N should stay within 1.5x of the cost at 1,000.
The fixtures are made with this build's plugin, whichever one is timed.
Usage: scale_bench.py BUILD_DIR [--runs N] [--sizes 1000,10000,100000] [--plugin FILE]"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default="build/bench")
parser.add_argument("--runs", type=int, default=3, help="timed rounds per operation and size (a warm-up comes first)")
parser.add_argument("--sizes", default="1000,10000,100000")
parser.add_argument("--full", action="store_true", help="no effect: the fixtures are made here, in one size each")
parser.add_argument("--plugin", help="the plugin file to time (default: the one in BUILD_DIR), e.g. an older build's")
args = parser.parse_args()
build = os.path.abspath(args.build)
plugin = os.path.abspath(args.plugin) if args.plugin else os.path.join(build, "pak.wcx")
edit = os.path.join(build, "bench", "edit_call")
sizes = [int(s) for s in args.sizes.split(",")]
LIMIT = 1.5

home = os.path.join(build, "scale")
work = os.path.join(home, "work")
os.makedirs(home, exist_ok=True)


def names(prefix, n):
    return [f"d\\{prefix}{i:06d}" for i in range(n)]


def write_list(path, items):
    with open(path, "w") as f:
        f.write("\n".join(items) + "\n")
    return path


def call(*argv, timed_plugin=None):
    """edit_call with this build's plugin, or timed_plugin: the seconds of the call."""
    cmd = [edit, timed_plugin or os.path.join(build, "pak.wcx"), *argv]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    return float(out.strip())


def sources(n):
    """A folder d with old000000... and new000000..., n of each, a few bytes apiece."""
    def make(path):
        os.makedirs(os.path.join(path, "d"))
        for prefix in ("old", "new"):
            for i in range(n):
                with open(os.path.join(path, "d", f"{prefix}{i:06d}"), "w") as f:
                    f.write(f"{prefix} {i}\n")
    return benchlib.cached(os.path.join(home, f"src-{n}"), f"{n} v1", make)


def archive(n, src, prefixes):
    """An archive whose folder d holds n files of each prefix, rebuilt once so
    that its data lie in the order of its directory, as after any edit."""
    def make(path):
        lists = os.path.join(home, "make.txt")
        write_list(lists, ["d\\"] + [x for p in prefixes for x in names(p, n)])
        call("pack", path, src + os.sep, lists)
        call("delete", path, write_list(lists, ["nothing"]))
    return benchlib.cached(os.path.join(home, f"{'-'.join(prefixes)}-{n}.pak"), f"{n} {prefixes} v1", make)


def timed(op, n, fixture, argv):
    """The median seconds of the call over the rounds, each on a fresh copy."""
    target = os.path.join(work, "target.pak")
    took = []
    for i in range(args.runs + 1):
        shutil.copyfile(fixture, target)
        subprocess.run(["sync", target], check=True)
        seconds = call(argv[0], target, *argv[1:], timed_plugin=plugin)
        if i:
            took.append(seconds)
    print(f"  {op} at {n}: " + "  ".join(f"{t:.3f}" for t in took) + " s", file=sys.stderr)
    return statistics.median(took)


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
results = {}  # (op, n) -> seconds per name
for n in sizes:
    src = sources(n)
    folder_of_n = archive(n, src, ("old",))
    folder_of_2n = archive(n, src, ("old", "new"))
    new_list = write_list(os.path.join(work, "new.txt"), names("new", n))
    old_list = write_list(os.path.join(work, "old.txt"), names("old", n))
    ops = [
        ("add N new into a folder of N", folder_of_n, ("pack", src + os.sep, new_list)),
        ("add the same N again (replace)", folder_of_n, ("pack", src + os.sep, old_list)),
        ("delete N of 2N names", folder_of_2n, ("delete", old_list)),
    ]
    for op, fixture, argv in ops:
        results[op, n] = timed(op, n, fixture, argv) / n
shutil.rmtree(work)

print(f"{'operation':<32} " + " ".join(f"{f'N={n:,}':>21}" for n in sizes))
worst = 0.0
for op in dict.fromkeys(op for op, _ in results):
    base = results[op, sizes[0]]
    cells = []
    for n in sizes:
        ratio = results[op, n] / base
        worst = max(worst, ratio)
        cells.append(f"{results[op, n] * 1e6:9.1f} us {ratio:5.2f}x")
    print(f"{op:<32} " + " ".join(f"{c:>21}" for c in cells))
print(f"(per name: the median of {args.runs} calls, each on a fresh synced copy of the fixture, divided by N; "
      f"x: to the cost per name at N={sizes[0]:,})")
benchlib.verdict(worst, LIMIT, f"cost per name at any N / at N={sizes[0]:,}")

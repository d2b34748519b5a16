"""Shared pieces of the benchmarks: timing whole commands, cached inputs and reporting."""
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(cmd, cwd=None, stdout=subprocess.DEVNULL):
    """Runs cmd (a list) once; returns (wall seconds, user+system seconds, peak KiB)."""
    t0 = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M"] + cmd, cwd=cwd, stdout=stdout,
                          stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - t0
    if proc.returncode != 0:
        sys.exit(f"command failed ({proc.returncode}): {' '.join(cmd)}\n{proc.stderr}")
    user, system, peak = proc.stderr.strip().splitlines()[-1].split()
    return wall, float(user) + float(system), int(peak)


def run(cmd, runs=5, warmup=1, cwd=None, stdout=subprocess.DEVNULL, setup=None):
    """Runs cmd (a list) warmup + runs times; returns (median wall seconds, max peak KiB).

    setup, when given, is called before every run (outside the timing)."""
    walls, peaks = [], []
    for i in range(warmup + runs):
        if setup:
            setup()
        wall, _, peak = timed(cmd, cwd=cwd, stdout=stdout)
        if i >= warmup:
            walls.append(wall)
            peaks.append(peak)
    return statistics.median(walls), max(peaks)


class Row:
    """One command of a comparison: a label, the command (a list), where it runs
    and what to do before each run (outside the timing)."""

    def __init__(self, label, cmd, cwd=None, setup=None):
        self.label, self.cmd, self.cwd, self.setup = label, cmd, cwd, setup
        self.walls, self.cpus, self.peaks = [], [], []


def compare(rows, runs=5, warmup=1):
    """Runs the rows in turn, round after round, so that a machine whose speed
    drifts slows every row alike; the first row is the yardstick. Each row
    gets .wall and .cpu (medians), .peak (largest) and .ratio: the median of
    its per-round wall-time ratios to the first row."""
    for i in range(warmup + runs):
        walls = []
        for row in rows:
            if row.setup:
                row.setup()
            wall, cpu, peak = timed(row.cmd, cwd=row.cwd)
            walls.append(wall)
            if i >= warmup:
                row.walls.append(wall)
                row.cpus.append(cpu)
                row.peaks.append(peak)
        print(f"  round {i + 1}/{warmup + runs}{' (warm-up)' if i < warmup else ''}: "
              + "  ".join(f"{w:.2f}" for w in walls), file=sys.stderr)
    for row in rows:
        row.wall = statistics.median(row.walls)
        row.cpu = statistics.median(row.cpus)
        row.peak = max(row.peaks)
        row.ratio = paired(row, rows[0])
        row.spread = (max(row.walls) - min(row.walls)) / row.wall
    return rows


def paired(a, b):
    """The median of the per-round ratios of row a's wall times to row b's."""
    return statistics.median(x / y for x, y in zip(a.walls, b.walls))


def report(rows, mb=None):
    """Prints the compared rows; mb, when given, is the megabytes each command
    moves, for a rate column."""
    print(f"{'command':<44} {'median s':>9} {'cpu s':>7} {'spread':>7} {'peak MiB':>9} "
          f"{'MB/s':>7} {'vs first':>9}")
    for r in rows:
        rate = f"{mb / r.wall:7.1f}" if mb else f"{'':>7}"
        print(f"{r.label:<44} {r.wall:>9.3f} {r.cpu:>7.2f} {r.spread * 100:>6.0f}% {r.peak / 1024:>9.1f} "
              f"{rate} {r.ratio:>8.2f}x")
    print("(median of paired runs; spread: (max - min) / median of the wall times; "
          "vs first: median of the per-round ratios)")


def table(rows):
    """Prints rows of (label, seconds, peak KiB, ratio to the first row)."""
    base = rows[0][1]
    print(f"{'command':<40} {'median s':>9} {'peak MiB':>9} {'vs first':>9}")
    for label, secs, peak in rows:
        print(f"{label:<40} {secs:>9.3f} {peak / 1024:>9.1f} {secs / base:>8.2f}x")


def require(*tools):
    missing = [t for t in tools if not any(
        os.access(os.path.join(p, t), os.X_OK) for p in os.environ.get("PATH", "").split(os.pathsep))]
    if missing:
        sys.exit("missing tools: " + " ".join(missing) + " (scripts/bench.sh installs them)")


def verdict(ratio, limit, what):
    print(f"target: {what} at most {limit:.2f}x -> {ratio:.2f}x, {'met' if ratio <= limit else 'MISSED'}")


def cached(path, key, make):
    """Returns path, made by make(path) unless a finished earlier make with the
    same key left it there. A make cut short leaves no key behind."""
    stamp = path + ".key"
    if os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == key:
        return path
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)
    if os.path.exists(stamp):
        os.remove(stamp)
    print(f"making {path} ...", file=sys.stderr)
    make(path)
    with open(stamp, "w") as f:
        f.write(key)
    return path


def corpus(build, size, seed=1):
    """The corpus folder of make_corpus.py for size and seed, generated once
    under the build folder; returns (path, key naming its content)."""
    with open(os.path.join(HERE, "make_corpus.py"), "rb") as f:
        key = f"{size} {seed} {hashlib.sha256(f.read()).hexdigest()[:16]}"
    path = os.path.join(build, "corpus", f"{size}-seed{seed}")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    cached(path, key, lambda p: subprocess.run(
        [sys.executable, os.path.join(HERE, "make_corpus.py"), p, "--size", size, "--seed", str(seed)],
        check=True, stdout=subprocess.DEVNULL))
    return path, key


def lopsided_corpus(build):
    """The quick corpus with one more file that holds a third of all the
    bytes, the kind of folder where one large asset dominates; returns (path,
    key)."""
    quick, key = corpus(build, "quick")
    key += " lopsided"
    path = os.path.join(build, "corpus", "lopsided")

    def make(p):
        import random
        sys.path.insert(0, HERE)
        import make_corpus
        shutil.copytree(quick, p)
        _, size = tree_size(quick)
        with open(os.path.join(p, "world_large.bin"), "wb") as f:
            f.write(make_corpus.large(random.Random(7), size // 2))
    cached(path, key, make)
    return path, key


def packed(build, pak, folder, key):
    """The corpus folder packed by pak add, made once beside the folder."""
    def make(path):
        subprocess.run([pak, "add", path, "-C", folder, "."], check=True)
    return cached(folder + ".pak", key, make)


def tree_size(folder):
    """(files, bytes) below folder."""
    files = size = 0
    for top, _, names in os.walk(folder):
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(top, n))
    return files, size


def fresh(path):
    """A setup step: removes path (a file or folder) if it is there, and lets
    the file system finish freeing it (on a disk mounted with discard that
    takes a while) before the command is timed, not during it."""
    def step():
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)
        else:
            return
        os.sync()
    return step


def options(argv):
    """BUILD_DIR [--full] [--runs N] from the command line."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--full", action="store_true", help="the full corpus (about 1 GB) instead of the quick one")
    parser.add_argument("--lopsided", action="store_true",
                        help="the quick corpus with one more file holding a third of the bytes")
    parser.add_argument("--runs", type=int, default=None, help="timed rounds (default 5 quick, 3 full)")
    args = parser.parse_args(argv)
    if args.runs is None:
        args.runs = 3 if args.full else 5
    args.size = "full" if args.full else "lopsided" if args.lopsided else "quick"
    return args


def start(argv, *tools):
    """options(argv), with args.build made absolute and args.pak beside it;
    fails unless every tool is there."""
    args = options(argv)
    args.build = os.path.abspath(args.build)
    args.pak = os.path.join(args.build, "pak")
    require(*tools)
    return args


def workspace(build, name, kinds):
    """An empty folder work-NAME under build, and the path out.KIND in it for
    each kind."""
    work = os.path.join(build, "work-" + name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return work, {k: os.path.join(work, "out." + k) for k in kinds}

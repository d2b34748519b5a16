"""Shared pieces of the benchmarks: timing whole commands and reporting."""
import os
import statistics
import subprocess
import sys
import time


def run(cmd, runs=5, warmup=1, cwd=None, stdout=subprocess.DEVNULL, setup=None):
    """Runs cmd (a list) warmup + runs times; returns (median wall seconds, max peak KiB).

    setup, when given, is called before every run (outside the timing)."""
    walls, peaks = [], []
    for i in range(warmup + runs):
        if setup:
            setup()
        t0 = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=stdout,
                              stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - t0
        if proc.returncode != 0:
            sys.exit(f"command failed ({proc.returncode}): {' '.join(cmd)}\n{proc.stderr}")
        peak = int(proc.stderr.strip().splitlines()[-1])
        if i >= warmup:
            walls.append(wall)
            peaks.append(peak)
    return statistics.median(walls), max(peaks)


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

#!/usr/bin/env python3
"""Prints the data paths' throughput against their yardsticks in one run.

Each row is the path's speed over its yardstick's, measured in the same run
(1: as fast as the yardstick), as the minimum, median and maximum of RUNS
runs (default 5):

- UDP stream send and receive, 1 KiB and 8 KiB datagrams (bench_netstream,
  its own five runs): the library's output stream, without a rate limit,
  against a plain sendmmsg loop; its input stream against a plain recvmmsg
  loop.
- sourcequb ring -> file, 8 KiB and 512 KiB transfers (bench_sourcequb, RUNS
  repetitions taken in turn): against a plain write loop of the same size
  from one buffer; a second line against the plain loop writing from a ring
  of the plug-in's size; a third against the plain loop writing the file
  the plug-in writes, a data file whose data lies behind its 512-byte
  header (no write of it starts on a page boundary, which costs the same
  writes about a quarter more on this machine's file system); the same by
  processor time (less swayed by a loaded machine than the wall clock).
- The main job (scripts/run.sh MIB, default 1024) against
  "dd bs=1M count=MIB conv=fdatasync" in the same folder, run after it.

Usage: bench_table.py [--build FOLDER] [--runs N] [--mib MIB] [--no-main]
The build folder (default build) must hold the benchmarks (QUB_BENCH=ON).
On a machine that other work loads, the figures spread widely: say so with
them.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


BENCH_PROGRAMS = ("bench_netstream", "bench_sourcequb")


def check_benchmarks(build):
    """Ends with what to build when the build folder lacks a benchmark (a
    build made by scripts/run.sh on a fresh tree leaves them out)."""
    missing = [p for p in BENCH_PROGRAMS if not os.access(os.path.join(build, "bench", p), os.X_OK)]
    if missing:
        sys.exit(f"bench_table: {build} has no {', '.join(missing)}: build the benchmarks first with\n"
                 f"  cmake -S {ROOT} -B {build} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUB_BENCH=ON\n"
                 f"  cmake --build {build} --target {' '.join(BENCH_PROGRAMS)}")


def run_benchmark(program, args):
    """Runs a Google Benchmark program; its runs (not the aggregates) as the
    JSON output file gives them."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = [program, "--benchmark_out=" + out.name, "--benchmark_out_format=json"] + args
        done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
        if done.returncode != 0:
            sys.exit(f"bench_table: {os.path.basename(program)} failed: {done.stderr.strip()}")
        with open(out.name, encoding="utf-8") as f:
            runs = json.load(f)["benchmarks"]
    return [r for r in runs if r.get("run_type") == "iteration" and not r.get("error_occurred")]


def netstream(build):
    runs = run_benchmark(os.path.join(build, "bench", "bench_netstream"),
                         ["--benchmark_filter=BM_Receive|BM_Send/payload:[0-9]+/rate:2000000000"])
    rows = []
    for kind, prefix, yardstick in (("send", "BM_Send/payload:{}/rate:2000000000/", "a plain sendmmsg loop"),
                                    ("receive", "BM_Receive/payload:{}/", "a plain recvmmsg loop")):
        for size in (1024, 8192):
            name = prefix.format(size)
            ratios = [r["ratio"] for r in runs if r["name"].startswith(name)]
            rows.append((f"UDP stream {kind}, {size // 1024} KiB datagrams", ratios, yardstick))
    return rows


def sourcequb(build, runs_wanted):
    runs = run_benchmark(os.path.join(build, "bench", "bench_sourcequb"),
                         ["--benchmark_filter=BM_SourcequbRingToFile/0/|BM_PlainWriteLoop",
                          f"--benchmark_repetitions={runs_wanted}", "--benchmark_enable_random_interleaving=true"])

    def times(prefix, key):
        return [r[key] for r in runs if r["name"].startswith(prefix)]

    rows = []
    for size in (8192, 1 << 19):
        for key, what in (("real_time", ""), ("cpu_ms", ", processor time")):
            ours = times(f"BM_SourcequbRingToFile/0/{size}/", key)
            for source, yardstick in ((0, f"a plain write loop of {size // 1024} KiB from one buffer"),
                                      (1, f"a plain write loop of {size // 1024} KiB from a 4 MiB ring"),
                                      (2, f"a plain loop writing a data file, {size // 1024} KiB writes from byte 512")):
                plain = times(f"BM_PlainWriteLoop/{size}/{source}/", key)
                # The k-th repetition of each, taken in turn, as a pair.
                ratios = [p / o for p, o in zip(plain, ours) if o > 0]
                rows.append((f"sourcequb ring -> file, {size // 1024} KiB{what}", ratios, yardstick))
    return rows


def main_job(build, runs_wanted, mib):
    work = os.path.join(build, "run")
    ratios = []
    for _ in range(runs_wanted):
        done = subprocess.run(["bash", os.path.join(ROOT, "scripts", "run.sh"), str(mib)], cwd=ROOT,
                              capture_output=True, text=True, check=False)
        found = re.search(r"over ([0-9.]+) s", done.stdout)
        if done.returncode != 0 or not found:
            sys.exit(f"bench_table: scripts/run.sh {mib} failed:\n{done.stdout}{done.stderr}")
        job = float(found.group(1))
        target = os.path.join(work, "dd.tmp")
        start = time.monotonic()
        subprocess.run(["dd", "if=/dev/zero", f"of={target}", "bs=1M", f"count={mib}", "conv=fdatasync"],
                       capture_output=True, check=True)
        dd = time.monotonic() - start
        os.remove(target)
        ratios.append(dd / job)
    return [(f"main job, {mib} MiB (scripts/run.sh)", ratios, f"dd bs=1M count={mib} conv=fdatasync")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--no-main", action="store_true", help="leave out the main job against dd")
    args = parser.parse_args()
    if args.runs < 1 or args.mib < 1:
        sys.exit("bench_table: --runs and --mib must be at least 1")
    build = os.path.abspath(args.build)
    check_benchmarks(build)
    rows = netstream(build) + sourcequb(build, args.runs)
    if not args.no_main:
        rows += main_job(build, args.runs, args.mib)
    print(f"Speed against the yardstick (1: as fast), min / median / max of the runs "
          f"(load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors at the end):")
    print(f"  {'path':<48} {'runs':>4} {'min':>6} {'median':>6} {'max':>6}  yardstick")
    for path, ratios, yardstick in rows:
        if not ratios:
            print(f"  {path:<48} {0:>4} {'-':>6} {'-':>6} {'-':>6}  {yardstick}")
            continue
        print(f"  {path:<48} {len(ratios):>4} {min(ratios):>6.2f} {statistics.median(ratios):>6.2f} "
              f"{max(ratios):>6.2f}  {yardstick}")


if __name__ == "__main__":
    main()

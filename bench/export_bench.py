#!/usr/bin/env python3
"""Times RelayDoc's export of 1 000 fax requests among 10 000 and 100 000 messages (JAM and
Squish) beside the floor of putting that many files on disk (relaydoc-bench-export-floor: write
and fsync each file, then the directory once), counts the syncs per request and the path
look-ups per job with strace, and prints the table with each goal.

Run through scripts/bench, which builds the programs first.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

from bench import area_id, bench_arguments, fresh_copy, msgs_read, timed, verdict, write_config

REQUESTS = 1_000
CASES = [("JAM", "J", 10_000), ("JAM", "J", 100_000), ("Squish", "S", 10_000),
         ("Squish", "S", 100_000)]
RATIO_GOAL = 1.0      # export time per request against the floor's time per file
SYNC_GOAL = 1.2       # fsync, fdatasync and syncfs calls per request
LOOKUP_GOAL = 8       # system calls that look up a path, per job
SYNC_CALLS = ("fsync", "fdatasync", "syncfs")


def generate(gen, letter, count, cache):
    """The cached area of `count` messages, REQUESTS of them fax requests, built once."""
    every = count // REQUESTS
    root = os.path.join(cache, "export-%s-%d" % (letter, count))
    done = root + ".done"
    if os.path.exists(done):
        return root
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    print("  generating %s with %d messages, %d requests ..." % (letter, count, REQUESTS),
          flush=True)
    r = subprocess.run([gen, area_id(letter, root), str(count), "every=%d" % every],
                       capture_output=True, text=True)
    if r.returncode != 0 or int(r.stdout.split()[1]) != REQUESTS:
        sys.exit("generating %s failed: %s%s" % (letter, r.stdout, r.stderr.strip()))
    with open(done, "w") as f:
        f.write(r.stdout)
    return root


def fresh_export(letter, root, work, group):
    """A run directory that exports a fresh copy of `root` (the copy is not timed)."""
    copy = os.path.join(work, "copy-" + letter)
    run_dir = os.path.join(work, "export-" + letter)
    fresh_copy(root, copy)
    write_config(run_dir, area_id(letter, copy), "")
    if group:
        with open(os.path.join(run_dir, "RELAYDOC.INI"), "a", newline="") as f:
            f.write("GROUPCOMMIT=%d\r\n" % group)
    return run_dir


def export_time(relaydoc, letter, root, work, group=0):
    run_dir = fresh_export(letter, root, work, group)
    t = timed([relaydoc, "/Q"], cwd=run_dir)
    if msgs_read(run_dir) != REQUESTS:
        sys.exit("export of %s read %d requests, %d expected" % (letter, msgs_read(run_dir),
                                                                 REQUESTS))
    return t


def syscalls(argv, cwd, out):
    """Calls per system call of one run under strace -f -c."""
    subprocess.run(["strace", "-f", "-c", "-o", out] + argv, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    calls = {}
    with open(out) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
            if m:
                calls[m.group(2)] = int(m.group(1))
    return calls


def path_lookups(argv, cwd, out):
    """System calls of one run that look up a path (strace's %file class)."""
    subprocess.run(["strace", "-f", "-o", out, "-e", "trace=%file"] + argv, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        return sum(1 for line in f if "(" in line and not line.split(None, 1)[-1].startswith("+++"))


def main():
    ap = bench_arguments(__doc__)
    ap.add_argument("--export-runs", type=int, default=5, help="alternated runs (median taken)")
    args, _ = ap.parse_known_args()
    relaydoc = os.path.join(args.build, "relaydoc")
    gen = os.path.join(args.build, "relaydoc-bench-gen")
    floor = os.path.join(args.build, "relaydoc-bench-export-floor")
    cache = os.path.abspath(args.cache)
    work = os.path.join(cache, "work")
    os.makedirs(work, exist_ok=True)

    print("Export areas (cached in %s):" % cache, flush=True)
    roots = {(letter, count): generate(gen, letter, count, cache) for _, letter, count in CASES}
    for _, letter, count in CASES:
        write_config(os.path.join(work, "xscan-%s-%d" % (letter, count)),
                     area_id(letter, roots[(letter, count)]), "NOMATCH:")

    # The size of a fax file as the export writes it, for the floor.
    run_dir = fresh_export("J", roots[("J", 10_000)], work, 0)
    timed([relaydoc, "/Q"], cwd=run_dir)
    out = os.path.join(run_dir, "out")
    sizes = [os.path.getsize(os.path.join(out, n)) for n in os.listdir(out)]
    fax_size = sum(sizes) // len(sizes)

    floor_dir = os.path.join(work, "floor")
    floor_t, export_t, scan_t, single_t = [], {}, {}, {}
    print("Timing %d alternated export runs ..." % args.export_runs, flush=True)
    for _ in range(args.export_runs):
        shutil.rmtree(floor_dir, ignore_errors=True)
        os.makedirs(floor_dir)
        floor_t.append(timed([floor, floor_dir, str(REQUESTS), str(fax_size)]))
        for _, letter, count in CASES:
            key = (letter, count)
            root = roots[key]
            scan_t.setdefault(key, []).append(
                timed([relaydoc, "/Q"], cwd=os.path.join(work, "xscan-%s-%d" % key)))
            export_t.setdefault(key, []).append(export_time(relaydoc, letter, root, work))
            # One job at a time (GROUPCOMMIT=1), as the export ran before group commit.
            if count == 100_000:
                single_t.setdefault(key, []).append(export_time(relaydoc, letter, root, work, 1))

    floor_ms = statistics.median(floor_t) / REQUESTS * 1000
    missed = 0
    print()
    print("Export of %d requests (median of %d alternated runs; per request = (export - scan of "
          "the same area) / requests; floor: %d files of %d bytes, each written and fsynced, the "
          "directory once: %.3f ms a file):" % (REQUESTS, args.export_runs, REQUESTS, fax_size,
                                               floor_ms))
    print()
    print("| Format | Messages | ms/request | floor ratio (goal <= %.1f) | GROUPCOMMIT=1 ms/request "
          "| syncs/request (goal <= %.1f) | path look-ups/job (goal <= %d) |"
          % (RATIO_GOAL, SYNC_GOAL, LOOKUP_GOAL))
    print("|---|---|---|---|---|---|---|")
    for name, letter, count in CASES:
        key = (letter, count)
        root = roots[key]
        scan = statistics.median(scan_t[key])
        per = (statistics.median(export_t[key]) - scan) / REQUESTS * 1000
        ratio = per / floor_ms
        single = ("%.3f" % ((statistics.median(single_t[key]) - scan) / REQUESTS * 1000)
                  if key in single_t else "")
        run_dir = fresh_export(letter, root, work, 0)
        calls = syscalls([relaydoc, "/Q"], run_dir, os.path.join(work, "strace-c"))
        syncs = sum(calls.get(c, 0) for c in SYNC_CALLS) / REQUESTS
        run_dir = fresh_export(letter, root, work, 0)
        export_paths = path_lookups([relaydoc, "/Q"], run_dir, os.path.join(work, "strace-f"))
        scan_paths = path_lookups([relaydoc, "/Q"], os.path.join(work, "xscan-%s-%d" % key),
                                  os.path.join(work, "strace-f"))
        lookups = (export_paths - scan_paths) / REQUESTS
        missed += ratio > RATIO_GOAL
        missed += syncs > SYNC_GOAL
        missed += lookups > LOOKUP_GOAL
        print("| %s | %d | %.3f | %.2f %s | %s | %.2f %s | %.1f %s |" % (
            name, count, per, ratio, verdict(ratio <= RATIO_GOAL), single, syncs,
            verdict(syncs <= SYNC_GOAL), lookups, verdict(lookups <= LOOKUP_GOAL)))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())

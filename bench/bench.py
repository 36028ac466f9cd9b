#!/usr/bin/env python3
"""Times RelayDoc's scan and export over large generated areas of every format, beside the I/O
floor, at each format's sizes (a million messages for JAM and Squish, generated once and cached:
slow the first time), and prints the table with each goal.

Run through scripts/bench, which builds the programs first.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

KIB = 1024

# name, identifier letter, sizes (largest first, each a tenth of the one before), the size the
# export and the heap are measured at, scan goal (times the floor: one read of every file the
# scan must read, relaydoc-bench-read-floor). The goal holds from
# GOAL_FROM messages on; smaller areas are printed for their growth. The *.MSG goal is against
# its header floor (open, read the 190-byte header, close: HEADER_FLOOR_FORMATS); the read floor
# of every file, bodies included, is printed beside it. A Hudson base holds at most 65 535 body
# blocks, so 50 000 messages is near the most it can take; *.MSG numbers end at 31 999.
FORMATS = [
    ("JAM", "J", (1_000_000, 100_000, 10_000), 100_000, 1.2),
    ("Squish", "S", (1_000_000, 100_000, 10_000), 100_000, 1.2),
    ("Hudson", "H", (50_000, 5_000), 50_000, 1.2),
    ("Ezycom", "E", (100_000, 10_000), 100_000, 1.2),
    ("*.MSG", "F", (30_000, 3_000), 30_000, 1.15),
]
GOAL_FROM = 30_000
HEADER_FLOOR_FORMATS = {"F"}
GROWTH_GOAL = 11.0
# Peak resident memory of a scan and of an export of the largest area of each format.
RSS_GOAL_KIB = 4 * KIB
HEAP_GOAL = 192 * 1000
SQUISH_INDEX_BYTES = 12


def bench_arguments(description):
    """The options every benchmark script takes: the build directory and the cache."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--build", required=True, help="build directory holding the programs")
    ap.add_argument("--cache", default=os.path.expanduser("~/.cache/relaydoc-bench"))
    return ap


def area_id(letter, root):
    """The MSGAREAID of an area generated under `root`."""
    if letter == "J" or letter == "S":
        return letter + os.path.join(root, "area")
    if letter == "H":
        return "H001" + root + "/"
    if letter == "E":
        return "E0001" + root + "/"
    return "F" + root + "/"


def scan_files(letter, root):
    """Every file the scan must read: what the floor reads once."""
    def at(*names):
        out = []
        for n in names:
            p = os.path.join(root, n)
            if os.path.exists(p):
                out.append(p)
        return out

    if letter == "J":
        return at("area.jhr", "area.jdx")
    if letter == "S":
        return at("area.sqd", "area.sqi")
    if letter == "H":
        return at("msgidx.bbs", "msghdr.bbs")
    if letter == "E":
        return at("AREA1/msgh001.bbs")
    names = [n for n in os.listdir(root) if n.lower().endswith(".msg")]
    names.sort(key=lambda n: int(n.split(".")[0]) if n.split(".")[0].isdigit() else 0)
    return [os.path.join(root, n) for n in names]


def floor_args(files, work, tag):
    """The floor programs' arguments for `files`: the names, or "@LIST" naming a file that holds
    them when a command line could not take them all."""
    if len(files) <= 1000:
        return files
    path = os.path.join(work, "files-%s.txt" % tag)
    with open(path, "w") as f:
        f.write("\n".join(files) + "\n")
    return ["@" + path]


def generate(gen, letter, count, cache):
    """The cached area for `letter` and `count`, built once."""
    root = os.path.join(cache, "%s-%d" % (letter, count))
    done = os.path.join(cache, "%s-%d.done" % (letter, count))
    if os.path.exists(done):
        return root
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    if letter == "E":
        os.makedirs(os.path.join(root, "AREA1"))
    print("  generating %s with %d messages ..." % (letter, count), flush=True)
    t = time.perf_counter()
    # Hudson bodies fit one block: the base holds at most 65535 blocks of 256 bytes.
    argv = [gen, area_id(letter, root), str(count)] + (["short"] if letter == "H" else [])
    r = subprocess.run(argv, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("generating %s failed: %s" % (letter, r.stderr.strip()))
    out = r.stdout.split()
    print("  ... %.1f s, %s fax requests" % (time.perf_counter() - t, out[1]), flush=True)
    with open(done, "w") as f:
        f.write(out[1] + "\n")
    return root


def fax_requests(letter, count, cache):
    with open(os.path.join(cache, "%s-%d.done" % (letter, count))) as f:
        return int(f.read().split()[0])


def write_config(run_dir, identifier, key):
    os.makedirs(run_dir, exist_ok=True)
    for sub in ("out", "hold"):
        shutil.rmtree(os.path.join(run_dir, sub), ignore_errors=True)
        os.makedirs(os.path.join(run_dir, sub))
    lines = ["[FAXDIRS]", "MSGAREAID=" + identifier, "FAXOUT=" + run_dir + "/out/",
             "HOLDDIR=" + run_dir + "/hold/", "FAXDIR=" + run_dir + "/",
             "LOGFILE=" + run_dir + "/RELAYDOC.LOG"]
    if key:
        lines.append("SEARCHKEY=" + key)
    with open(os.path.join(run_dir, "RELAYDOC.INI"), "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    with open(os.path.join(run_dir, "PREFIX.LCL"), "w", newline="") as f:
        f.write("555\r\n")
    for name in ("RELAYDOC.LOG", "SENDFAX.BAT"):
        try:
            os.unlink(os.path.join(run_dir, name))
        except FileNotFoundError:
            pass


def timed(argv, cwd=None):
    """Wall time in seconds of one child process."""
    t = time.perf_counter()
    code = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - t
    if code != 0:
        sys.exit("%s failed with %d" % (" ".join(argv[:2]), code))
    return elapsed


def peak_rss(argv, cwd):
    """Peak resident memory in KiB of one run, from /usr/bin/time (a child of a small process,
    so that the interpreter's pages do not count)."""
    r = subprocess.run(["/usr/bin/time", "-f", "RSS %M"] + argv, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.findall(r"RSS (\d+)", r.stderr)
    if r.returncode != 0 or not m:
        sys.exit("%s failed under /usr/bin/time" % argv[0])
    return int(m[-1])


def msgs_read(run_dir):
    with open(os.path.join(run_dir, "RELAYDOC.LOG"), "rb") as f:
        m = re.findall(rb"Msgs Read: (\d+)", f.read())
    return int(m[-1]) if m else -1


def massif_peak(argv, cwd, out):
    """Peak heap bytes (requested plus allocator overhead) of one run under massif."""
    subprocess.run(["valgrind", "--tool=massif", "--massif-out-file=" + out] + argv, cwd=cwd,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    heap = extra = 0
    with open(out) as f:
        for line in f:
            if line.startswith("mem_heap_B="):
                heap = int(line.split("=")[1])
            elif line.startswith("mem_heap_extra_B="):
                extra = int(line.split("=")[1])
                peak = max(peak, heap + extra)
    return peak


def verdict(ok):
    return "ok" if ok else "MISSED"


def remove_copy(copy):
    """Removes an area copy: a link left at its name is removed, never what it names."""
    if os.path.islink(copy):
        os.unlink(copy)
    shutil.rmtree(copy, ignore_errors=True)


def fresh_copy(root, copy):
    """A copy of the area `root` at `copy` for a run that deletes from it: files, never links
    (an export through a link would delete from the cached area itself)."""
    remove_copy(copy)
    subprocess.run(["cp", "-rL", root, copy], check=True)


def export_once(relaydoc, letter, root, work, cache, count):
    """One export of the fax requests over a fresh copy of `root`: (export seconds, copy
    seconds)."""
    copy = os.path.join(work, "copy-" + letter)
    run_dir = os.path.join(work, "export-" + letter)
    t = time.perf_counter()
    fresh_copy(root, copy)
    copied = time.perf_counter() - t
    write_config(run_dir, area_id(letter, copy), "")
    elapsed = timed([relaydoc, "/Q"], cwd=run_dir)
    got = msgs_read(run_dir)
    requests = fax_requests(letter, count, cache)
    if got != requests:
        sys.exit("export of %s read %d requests, %d expected" % (letter, got, requests))
    remove_copy(copy)
    return elapsed, copied


def export_rss(relaydoc, letter, root, work):
    """Peak resident memory of one export over a fresh copy of `root`."""
    copy = os.path.join(work, "copy-" + letter)
    run_dir = os.path.join(work, "export-" + letter)
    fresh_copy(root, copy)
    write_config(run_dir, area_id(letter, copy), "")
    kib = peak_rss([relaydoc, "/Q"], run_dir)
    remove_copy(copy)
    return kib


def main():
    ap = bench_arguments(__doc__)
    ap.add_argument("--runs", type=int, default=5, help="alternated timed runs (median taken)")
    ap.add_argument("--export-runs", type=int, default=3)
    ap.add_argument("--formats", default="J,S,H,E,F", help="letters of the formats to run")
    ap.add_argument("--largest", type=int, default=0,
                    help="leave out areas with more messages than this (0: every size)")
    ap.add_argument("--no-massif", action="store_true")
    args = ap.parse_args()

    relaydoc = os.path.join(args.build, "relaydoc")
    gen = os.path.join(args.build, "relaydoc-bench-gen")
    empty = os.path.join(args.build, "relaydoc-bench-empty")
    header_floor = os.path.join(args.build, "relaydoc-bench-header-floor")
    read_floor = os.path.join(args.build, "relaydoc-bench-read-floor")
    cache = os.path.abspath(args.cache)
    work = os.path.join(cache, "work")
    os.makedirs(work, exist_ok=True)
    wanted = set(args.formats.upper().split(","))
    formats = []
    for name, letter, sizes, export_size, goal in FORMATS:
        if letter not in wanted:
            continue
        sizes = tuple(n for n in sizes if args.largest == 0 or n <= args.largest)
        if sizes:
            formats.append((name, letter, sizes, min(export_size, sizes[0]), goal))

    print("Areas (cached in %s):" % cache, flush=True)
    cases = []  # (format, letter, size, root)
    for name, letter, sizes, export_size, goal in formats:
        for count in sizes:
            cases.append((name, letter, count, generate(gen, letter, count, cache)))
    root_of = {(c[1], c[2]): c[3] for c in cases}

    # Scan configurations: a key that no subject carries.
    for name, letter, count, root in cases:
        write_config(os.path.join(work, "scan-%s-%d" % (letter, count)), area_id(letter, root),
                     "NOMATCH:")

    # Warm the page cache, then alternate floor and scan over every case.
    floor_t = {(c[2], c[1]): [] for c in cases}
    cat_t = {(c[2], c[1]): [] for c in cases}
    header_t = {(c[2], c[1]): [] for c in cases if c[1] in HEADER_FLOOR_FORMATS}
    scan_t = {(c[2], c[1]): [] for c in cases}
    files = {}
    for name, letter, count, root in cases:
        names = scan_files(letter, root)
        files[(count, letter)] = (floor_args(names, work, "%s-%d" % (letter, count)),
                                  names if len(names) <= 1000 else None)
        subprocess.run([read_floor] + files[(count, letter)][0], check=True)
    print("Timing %d alternated runs ..." % args.runs, flush=True)
    for _ in range(args.runs):
        for name, letter, count, root in cases:
            key = (count, letter)
            listed, names = files[key]
            floor_t[key].append(timed([read_floor] + listed))
            # cat only where its command line takes every name.
            if names is not None:
                cat_t[key].append(timed(["cat"] + names))
            if key in header_t:
                header_t[key].append(timed([header_floor] + listed))
            run_dir = os.path.join(work, "scan-%s-%d" % (letter, count))
            t = timed([relaydoc, "/Q"], cwd=run_dir)
            scan_t[key].append(t)
            if msgs_read(run_dir) != 0:
                sys.exit("scan of %s matched messages" % name)

    # Export over a fresh copy of the export-size area; the copy is timed apart. Peak memory of
    # a scan and of an export of the largest area, each on its own run.
    print("Timing %d exports ..." % args.export_runs, flush=True)
    export_t = {}
    copy_t = {}
    rss = {}
    for name, letter, sizes, export_size, goal in formats:
        root = root_of[(letter, export_size)]
        times, copies = [], []
        for _ in range(args.export_runs):
            t, c = export_once(relaydoc, letter, root, work, cache, export_size)
            times.append(t)
            copies.append(c)
        export_t[letter] = statistics.median(times)
        copy_t[letter] = statistics.median(copies)
        largest = sizes[0]
        scan_kib = peak_rss([relaydoc, "/Q"], os.path.join(work, "scan-%s-%d" % (letter, largest)))
        rss[letter] = (scan_kib, export_rss(relaydoc, letter, root_of[(letter, largest)], work))

    heap = {}
    heap_detail = {}
    if not args.no_massif:
        print("Heap under massif ...", flush=True)
        base = massif_peak([empty], work, os.path.join(work, "massif.empty"))
        for name, letter, sizes, full, goal in formats:
            run_dir = os.path.join(work, "scan-%s-%d" % (letter, full))
            scan_peak = massif_peak([relaydoc, "/Q"], run_dir, os.path.join(work, "massif.scan"))
            copy = os.path.join(work, "copy-" + letter)
            fresh_copy(root_of[(letter, full)], copy)
            run_dir = os.path.join(work, "export-" + letter)
            write_config(run_dir, area_id(letter, copy), "")
            export_peak = massif_peak([relaydoc, "/Q"], run_dir,
                                      os.path.join(work, "massif.export"))
            heap[letter] = max(scan_peak, export_peak) - base
            heap_detail[letter] = (scan_peak - base, export_peak - base)
            remove_copy(copy)
        print("  empty program: %d bytes" % base)

    med = statistics.median
    missed = 0
    print()
    print("Scans (the ratio's goal from %d messages on; growth = this size over a tenth of it, "
          "goal %g):" % (GOAL_FROM, GROWTH_GOAL))
    print()
    print("| Format | Messages | Scan ms | Floor ms | Ratio (goal) | Growth 10x | cat ms |")
    print("|---|---:|---:|---:|---|---|---:|")
    for name, letter, sizes, full, goal in formats:
        for i, count in enumerate(sizes):
            key = (count, letter)
            s, f = med(scan_t[key]), med(floor_t[key])
            # The goal's floor: the header floor where there is one.
            ratio = s / (med(header_t[key]) if key in header_t else f)
            ratio_text = "%.2f" % ratio
            if count >= GOAL_FROM:
                ratio_text += " (%.2f) %s" % (goal, verdict(ratio <= goal))
                missed += ratio > goal
            growth_text = "-"
            if i + 1 < len(sizes):
                growth = s / med(scan_t[(sizes[i + 1], letter)])
                growth_text = "%.2f %s" % (growth, verdict(growth <= GROWTH_GOAL))
                missed += growth > GROWTH_GOAL
            cat_text = "%.1f" % (med(cat_t[key]) * 1000) if cat_t[key] else "-"
            print("| %s | %d | %.1f | %.1f | %s | %s | %s |" %
                  (name, count, s * 1000, f * 1000, ratio_text, growth_text, cat_text))
    print()
    print("Exports and memory (peak RSS of a scan and of an export of the largest area, goal "
          "%d MiB):" % (RSS_GOAL_KIB // KIB))
    print()
    print("| Format | Export messages | Export ms/request | Largest | Peak RSS MiB scan / export "
          "| Heap KB beyond empty (goal) |")
    print("|---|---:|---:|---:|---|---|")
    for name, letter, sizes, full, goal in formats:
        requests = fax_requests(letter, full, cache)
        per_request = (export_t[letter] - med(scan_t[(full, letter)])) / requests * 1000
        scan_kib, export_kib = rss[letter]
        rss_ok = max(scan_kib, export_kib) <= RSS_GOAL_KIB
        missed += not rss_ok
        heap_goal = HEAP_GOAL + (SQUISH_INDEX_BYTES * full if letter == "S" else 0)
        heap_text = "not measured"
        if letter in heap:
            missed += heap[letter] > heap_goal
            heap_text = "%.1f (%.0f) %s" % (heap[letter] / 1000, heap_goal / 1000,
                                            verdict(heap[letter] <= heap_goal))
        print("| %s | %d | %.3f | %d | %.1f / %.1f %s | %s |" %
              (name, full, per_request, sizes[0], scan_kib / KIB, export_kib / KIB,
               verdict(rss_ok), heap_text))
    for name, letter, sizes, full, goal in formats:
        for count in sizes:
            key = (count, letter)
            if key not in header_t:
                continue
            h, f, s = med(header_t[key]), med(floor_t[key]), med(scan_t[key])
            print("%s %d: header floor %.1f ms (open, read the 190-byte header, close; the "
                  "ratio's floor), read floor %.1f ms, scan %.1f ms = %.2f times the header floor, "
                  "%.2f times the read floor" % (name, count, h * 1000, f * 1000, s * 1000, s / h,
                                                 s / f))
    print()
    print("Scan and floor: medians of %d alternated runs over warm caches; floor = one read of "
          "every file the scan reads, in 128 KB blocks (relaydoc-bench-read-floor); cat of the "
          "same files beside it. Export: median of %d runs over a fresh copy (copy not included; "
          "per request = (export - scan) / requests)." % (args.runs, args.export_runs))
    for name, letter, sizes, full, goal in formats:
        line = "  %s %d: %d requests, export run %.1f ms, copy %.1f ms" % (
            name, full, fax_requests(letter, full, cache), export_t[letter] * 1000,
            copy_t[letter] * 1000)
        if letter in heap_detail:
            line += ", heap beyond empty: scan %.1f KB, export %.1f KB" % (
                heap_detail[letter][0] / 1000, heap_detail[letter][1] / 1000)
        print(line)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())

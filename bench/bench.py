#!/usr/bin/env python3
"""Times RelayDoc's scan and export over large generated areas of every format, beside the I/O
floor, at full size and at a tenth of it, and prints the table with each goal.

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

# name, identifier letter, full size, scan goal (times the floor). The *.MSG goal is against its
# header floor (open, read the 190-byte header, close: HEADER_FLOOR_FORMATS); the cat floor of
# every file, bodies included, is printed beside it.
FORMATS = [
    ("JAM", "J", 100_000, 1.5),
    ("Squish", "S", 100_000, 1.5),
    ("Hudson", "H", 50_000, 1.5),
    ("Ezycom", "E", 50_000, 1.5),
    ("*.MSG", "F", 30_000, 1.5),
]
HEADER_FLOOR_FORMATS = {"F"}
GROWTH_GOAL = 11.0
RSS_GOAL_KIB = 16 * KIB
HEAP_GOAL = 192 * 1000
SQUISH_INDEX_BYTES = 12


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


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="build directory holding the programs")
    ap.add_argument("--cache", default=os.path.expanduser("~/.cache/relaydoc-bench"))
    ap.add_argument("--runs", type=int, default=5, help="alternated timed runs (median taken)")
    ap.add_argument("--export-runs", type=int, default=3)
    ap.add_argument("--formats", default="J,S,H,E,F", help="letters of the formats to run")
    ap.add_argument("--no-massif", action="store_true")
    args = ap.parse_args()

    relaydoc = os.path.join(args.build, "relaydoc")
    gen = os.path.join(args.build, "relaydoc-bench-gen")
    empty = os.path.join(args.build, "relaydoc-bench-empty")
    header_floor = os.path.join(args.build, "relaydoc-bench-header-floor")
    cache = os.path.abspath(args.cache)
    work = os.path.join(cache, "work")
    os.makedirs(work, exist_ok=True)
    wanted = set(args.formats.upper().split(","))
    formats = [f for f in FORMATS if f[1] in wanted]

    print("Areas (cached in %s):" % cache, flush=True)
    cases = []  # (format, size, root)
    for name, letter, full, goal in formats:
        for count in (full, full // 10):
            cases.append((name, letter, count, generate(gen, letter, count, cache)))

    # Scan configurations: a key that no subject carries.
    for name, letter, count, root in cases:
        write_config(os.path.join(work, "scan-%s-%d" % (letter, count)), area_id(letter, root),
                     "NOMATCH:")

    # Warm the page cache, then alternate floor and scan over every case.
    floor_t = {(c[2], c[1]): [] for c in cases}
    header_t = {(c[2], c[1]): [] for c in cases if c[1] in HEADER_FLOOR_FORMATS}
    scan_t = {(c[2], c[1]): [] for c in cases}
    rss = {c[1]: 0 for c in cases}
    for name, letter, count, root in cases:
        subprocess.run(["cat"] + scan_files(letter, root), stdout=subprocess.DEVNULL, check=True)
    print("Timing %d alternated runs ..." % args.runs, flush=True)
    for _ in range(args.runs):
        for name, letter, count, root in cases:
            key = (count, letter)
            t = timed(["cat"] + scan_files(letter, root))
            floor_t[key].append(t)
            if key in header_t:
                header_t[key].append(timed([header_floor] + scan_files(letter, root)))
            run_dir = os.path.join(work, "scan-%s-%d" % (letter, count))
            t = timed([relaydoc, "/Q"], cwd=run_dir)
            scan_t[key].append(t)
            if msgs_read(run_dir) != 0:
                sys.exit("scan of %s matched messages" % name)

    # Export over a fresh copy of the full-size area; the copy is timed apart.
    print("Timing %d exports ..." % args.export_runs, flush=True)
    export_t = {}
    copy_t = {}
    for name, letter, full, goal in formats:
        root = os.path.join(cache, "%s-%d" % (letter, full))
        requests = fax_requests(letter, full, cache)
        times, copies = [], []
        for _ in range(args.export_runs):
            copy = os.path.join(work, "copy-" + letter)
            shutil.rmtree(copy, ignore_errors=True)
            t = time.perf_counter()
            subprocess.run(["cp", "-r", root, copy], check=True)
            copies.append(time.perf_counter() - t)
            run_dir = os.path.join(work, "export-" + letter)
            write_config(run_dir, area_id(letter, copy), "")
            t = timed([relaydoc, "/Q"], cwd=run_dir)
            times.append(t)
            got = msgs_read(run_dir)
            if got != requests:
                sys.exit("export of %s read %d requests, %d expected" % (name, got, requests))
        # Peak memory of a scan and of an export, each on its own run.
        rss[letter] = peak_rss([relaydoc, "/Q"],
                               os.path.join(work, "scan-%s-%d" % (letter, full)))
        subprocess.run(["rm", "-rf", copy], check=True)
        subprocess.run(["cp", "-r", root, copy], check=True)
        write_config(run_dir, area_id(letter, copy), "")
        rss[letter] = max(rss[letter], peak_rss([relaydoc, "/Q"], run_dir))
        shutil.rmtree(copy, ignore_errors=True)
        export_t[letter] = statistics.median(times)
        copy_t[letter] = statistics.median(copies)

    heap = {}
    heap_detail = {}
    if not args.no_massif:
        print("Heap under massif ...", flush=True)
        base = massif_peak([empty], work, os.path.join(work, "massif.empty"))
        for name, letter, full, goal in formats:
            run_dir = os.path.join(work, "scan-%s-%d" % (letter, full))
            scan_peak = massif_peak([relaydoc, "/Q"], run_dir, os.path.join(work, "massif.scan"))
            copy = os.path.join(work, "copy-" + letter)
            shutil.rmtree(copy, ignore_errors=True)
            subprocess.run(["cp", "-r", os.path.join(cache, "%s-%d" % (letter, full)), copy],
                           check=True)
            run_dir = os.path.join(work, "export-" + letter)
            write_config(run_dir, area_id(letter, copy), "")
            export_peak = massif_peak([relaydoc, "/Q"], run_dir,
                                      os.path.join(work, "massif.export"))
            heap[letter] = max(scan_peak, export_peak) - base
            heap_detail[letter] = (scan_peak - base, export_peak - base)
            shutil.rmtree(copy, ignore_errors=True)
        print("  empty program: %d bytes" % base)

    med = statistics.median
    print()
    print("| Format | Messages | Scan ms | Floor ms | Ratio (goal) | Export ms/request | "
          "Growth 10x (goal 11) | Peak RSS MiB (goal 16) | Heap KB beyond empty (goal) |")
    print("|---|---:|---:|---:|---|---:|---|---|---|")
    missed = 0
    for name, letter, full, goal in formats:
        s, f = med(scan_t[(full, letter)]), med(floor_t[(full, letter)])
        small = med(scan_t[(full // 10, letter)])
        # The goal's floor: the header floor where there is one.
        goal_floor = med(header_t[(full, letter)]) if (full, letter) in header_t else f
        ratio = s / goal_floor
        growth = s / small
        requests = fax_requests(letter, full, cache)
        per_request = (export_t[letter] - s) / requests * 1000
        rss_mib = rss[letter] / KIB
        heap_goal = HEAP_GOAL + (SQUISH_INDEX_BYTES * full if letter == "S" else 0)
        oks = [ratio <= goal, growth <= GROWTH_GOAL, rss[letter] <= RSS_GOAL_KIB]
        heap_text = "not measured"
        if letter in heap:
            oks.append(heap[letter] <= heap_goal)
            heap_text = "%.1f (%.0f) %s" % (heap[letter] / 1000, heap_goal / 1000,
                                            verdict(heap[letter] <= heap_goal))
        missed += oks.count(False)
        print("| %s | %d | %.1f | %.1f | %.2f (%.1f) %s | %.3f | %.2f %s | %.1f %s | %s |" %
              (name, full, s * 1000, f * 1000, ratio, goal, verdict(ratio <= goal), per_request,
               growth, verdict(growth <= GROWTH_GOAL), rss_mib,
               verdict(rss[letter] <= RSS_GOAL_KIB), heap_text))
    for name, letter, full, goal in formats:
        if (full, letter) in header_t:
            h = med(header_t[(full, letter)])
            print("%s: header floor %.1f ms (open, read the 190-byte header, close; the ratio's "
                  "floor), cat floor %.1f ms, scan %.1f ms = %.2f times the header floor, %.2f "
                  "times the cat floor" % (name, h * 1000, med(floor_t[(full, letter)]) * 1000,
                                           med(scan_t[(full, letter)]) * 1000,
                                           med(scan_t[(full, letter)]) / h,
                                           med(scan_t[(full, letter)]) /
                                           med(floor_t[(full, letter)])))
    print()
    print("Scan and floor: medians of %d alternated runs over warm caches; floor = cat of every "
          "file the scan reads. Export: median of %d runs over a fresh copy (copy not included; "
          "per request = (export - scan) / requests). Growth: scan at full size / scan at a "
          "tenth." % (args.runs, args.export_runs))
    for name, letter, full, goal in formats:
        line = "  %s: %d requests, export run %.1f ms, copy %.1f ms" % (
            name, fax_requests(letter, full, cache), export_t[letter] * 1000,
            copy_t[letter] * 1000)
        if letter in heap_detail:
            line += ", heap beyond empty: scan %.1f KB, export %.1f KB" % (
                heap_detail[letter][0] / 1000, heap_detail[letter][1] / 1000)
        print(line)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Times relaydoc-send's jobs with /bin/true as the sender beside the floor of handing as many
jobs over (relaydoc-bench-send-floor: start the program and wait, commit a done line, remove the
job's file), counts the syncs and signal actions per job with strace, and prints the table with
the goal.

Run through scripts/bench, which builds the programs first.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys

from bench import bench_arguments, timed, verdict
from export_bench import syscalls

JOBS = 300
RATIO_GOAL = 1.2  # time per job against the floor's
SENDER = "/bin/true"
FAX_TEXT = ("Date : 01/04/27 09:15\r\nFrom : Ann Sender\r\nTo   : Bob Dest\r\nPhone: 5551234\r\n"
            "\r\nRe: bench\r\n\r\nBody of a bench job.\r\n")


def queue_jobs(fax_dir, jobs):
    """A fax directory holding `jobs` queued jobs, as relaydoc leaves them, and nothing else."""
    shutil.rmtree(fax_dir, ignore_errors=True)
    out = os.path.join(fax_dir, "out")
    os.makedirs(out)
    os.makedirs(os.path.join(fax_dir, "hold"))
    lines = []
    for i in range(jobs):
        name = os.path.join(out, "%08d.%03d" % (1040000 + i // 999, i % 999 + 1))
        with open(name, "w", newline="") as f:
            f.write(FAX_TEXT)
        lines.append("@Call SENDFAX %s 5551234\r\n" % name)
    with open(os.path.join(fax_dir, "SENDFAX.BAT"), "w", newline="") as f:
        f.write("".join(lines))
    config = ["[FAXDIRS]", "FAXOUT=" + out + "/", "FAXDIR=" + fax_dir + "/",
              "HOLDDIR=" + fax_dir + "/hold/", "LOGFILE=" + fax_dir + "/RELAYDOC.LOG",
              "SENDER=COMMAND", "SENDCOMMAND=%s %%F %%N" % SENDER]
    with open(os.path.join(fax_dir, "RELAYDOC.INI"), "w", newline="") as f:
        f.write("\r\n".join(config) + "\r\n")


def sent(fax_dir):
    with open(os.path.join(fax_dir, "RELAYDOC.LOG"), "rb") as f:
        m = re.findall(rb"Sent: (\d+)", f.read())
    return int(m[-1]) if m else -1


def floor_jobs(floor_dir, jobs):
    shutil.rmtree(floor_dir, ignore_errors=True)
    os.makedirs(floor_dir)
    for i in range(jobs):
        with open(os.path.join(floor_dir, "job.%d" % i), "w", newline="") as f:
            f.write(FAX_TEXT)


def main():
    ap = bench_arguments(__doc__)
    ap.add_argument("--runs", type=int, default=5, help="alternated runs (median taken)")
    args, _ = ap.parse_known_args()
    send = os.path.join(args.build, "relaydoc-send")
    floor = os.path.join(args.build, "relaydoc-bench-send-floor")
    work = os.path.join(os.path.abspath(args.cache), "work")
    fax_dir = os.path.join(work, "send")
    floor_dir = os.path.join(work, "send-floor")
    os.environ["RELAYDOC"] = fax_dir + "/"

    print("Timing %d alternated relaydoc-send runs of %d jobs ..." % (args.runs, JOBS), flush=True)
    send_t, floor_t = [], []
    for _ in range(args.runs):
        floor_jobs(floor_dir, JOBS)
        floor_t.append(timed([floor, floor_dir, str(JOBS), SENDER]))
        queue_jobs(fax_dir, JOBS)
        send_t.append(timed([send, "/Q"], cwd=fax_dir))
        if sent(fax_dir) != JOBS:
            sys.exit("relaydoc-send handed over %d jobs, %d expected" % (sent(fax_dir), JOBS))
    queue_jobs(fax_dir, JOBS)
    calls = syscalls([send, "/Q"], fax_dir, os.path.join(work, "strace-send"))
    floor_jobs(floor_dir, JOBS)
    floor_calls = syscalls([floor, floor_dir, str(JOBS), SENDER], floor_dir,
                           os.path.join(work, "strace-send-floor"))
    shutil.rmtree(floor_dir, ignore_errors=True)

    per = statistics.median(send_t) / JOBS * 1000
    floor_ms = statistics.median(floor_t) / JOBS * 1000
    ratio = per / floor_ms

    def per_job(c, name):
        return c.get(name, 0) / JOBS

    print()
    print("relaydoc-send, %d jobs with %s as the sender (median of %d alternated runs; per job = "
          "run / jobs; floor: posix_spawn and wait, a done line appended and fsynced, the job's "
          "file removed):" % (JOBS, SENDER, args.runs))
    print()
    print("| | ms/job | ratio (goal <= %.1f) | fsync/job | rt_sigaction/job | clone or vfork/job |"
          % RATIO_GOAL)
    print("|---|---|---|---|---|---|")
    print("| relaydoc-send | %.3f | %.2f %s | %.2f | %.2f | %.2f |" % (
        per, ratio, verdict(ratio <= RATIO_GOAL), per_job(calls, "fsync"),
        per_job(calls, "rt_sigaction"), per_job(calls, "clone") + per_job(calls, "vfork") +
        per_job(calls, "clone3")))
    print("| floor | %.3f | | %.2f | %.2f | %.2f |" % (
        floor_ms, per_job(floor_calls, "fsync"), per_job(floor_calls, "rt_sigaction"),
        per_job(floor_calls, "clone") + per_job(floor_calls, "vfork") +
        per_job(floor_calls, "clone3")))
    return 0 if ratio <= RATIO_GOAL else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Interleaved pairs for bench/postgres_bench.sh: a schemora command and
the server tool's way of doing the same job, each run as a process, in
turn (schemora first in one pair, the baseline first in the next), the
databases made again before every run (not timed).

  postgres_pairs.py --runs N --postmaster PID --pair NAME PREPARE OURS BASE BASE_NAME [--pair ...]

PREPARE, OURS and BASE are shell texts. Each figure is the median over the
runs: CPU of the process (user + system, its children included), CPU of
the process and of the server's backends together (what the postmaster
collected from its children while it ran), and wall time; a ratio is the
median of the pairs' ratios.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def server_cpu(postmaster):
    """CPU seconds of the postmaster's children that have ended."""
    with open("/proc/%d/stat" % postmaster) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # cutime and cstime: fields 16 and 17 of stat, 14 and 15 after the name.
    return (int(fields[13]) + int(fields[14])) / TICK


def settle(postmaster):
    """Waits until the backends of the commands that ended are collected."""
    for _ in range(100):
        out = subprocess.run(["ps", "--ppid", str(postmaster), "-o", "cmd="], capture_output=True, text=True).stdout
        # A client's backend shows its socket as "[local]" in its title;
        # one that ended is collected once it is no longer "<defunct>".
        if not any("[local]" in line or "defunct" in line for line in out.splitlines()):
            break
        time.sleep(0.01)
    # and until what the postmaster collected stops moving.
    last = server_cpu(postmaster)
    for _ in range(100):
        time.sleep(0.03)
        now = server_cpu(postmaster)
        if now == last:
            return
        last = now


def run(cmd, postmaster):
    settle(postmaster)
    before = server_cpu(postmaster)
    start = time.perf_counter()
    p = subprocess.Popen(["bash", "-c", cmd], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    err = p.stderr.read()
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("postgres_pairs: %s failed: %s" % (cmd, err.decode(errors="replace")))
    settle(postmaster)
    cpu = usage.ru_utime + usage.ru_stime
    return cpu, cpu + server_cpu(postmaster) - before, wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--postmaster", type=int, required=True)
    ap.add_argument("--pair", nargs=5, action="append", required=True,
                    metavar=("NAME", "PREPARE", "OURS", "BASE", "BASE_NAME"))
    args = ap.parse_args()
    print("postgres_pairs: median of %d interleaved pairs, load average %.1f, %s" %
          (args.runs, os.getloadavg()[0], time.strftime("%Y-%m-%d %H:%M")))
    print("%-24s %8s %8s %8s | %-24s %8s %8s %8s | %5s %5s %5s" %
          ("schemora", "CPU ms", "+server", "wall ms", "baseline", "CPU ms", "+server", "wall ms", "CPU", "+srv",
           "wall"))
    for name, prepare, ours, base, base_name in args.pair:
        a, b = [], []
        for i in range(args.runs):
            order = [(ours, a), (base, b)]
            if i % 2:
                order.reverse()
            for cmd, into in order:
                subprocess.run(["bash", "-c", prepare], check=True, stdout=subprocess.DEVNULL)
                into.append(run(cmd, args.postmaster))
        med = lambda xs, k: statistics.median(x[k] for x in xs) * 1e3
        ratio = lambda k: statistics.median(x[k] / y[k] for x, y in zip(a, b) if y[k] > 0)
        print("%-24s %8.1f %8.1f %8.1f | %-24s %8.1f %8.1f %8.1f | %5.2f %5.2f %5.2f" %
              (name, med(a, 0), med(a, 1), med(a, 2), base_name, med(b, 0), med(b, 1), med(b, 2), ratio(0), ratio(1),
               ratio(2)), flush=True)


if __name__ == "__main__":
    main()

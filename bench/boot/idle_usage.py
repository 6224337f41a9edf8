#!/usr/bin/python3
"""CPU and memory of all processes of an idle device.

Goals: under 2 % of one core (CPU time of all processes over the wall time)
and under 50 MiB of memory in all (the sum of the proportional set sizes,
so that shared libraries count once; the sum of resident sizes is shown
too). Boots a device on a temporary root, waits for the spooler to start,
lets it settle, then measures over a window.

    bench/boot/idle_usage.py [--settle S] [--window S] [--bin build/bin]
"""

import argparse
import sys
import time

from device_bench import DEFAULT_BIN, Device, check_built, cpu_seconds, memory_kib, name_of

CPU_GOAL_PERCENT = 2.0
MEMORY_GOAL_MIB = 50.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--settle", type=float, default=10.0)
    parser.add_argument("--window", type=float, default=60.0)
    parser.add_argument("--bin", default=DEFAULT_BIN)
    parser.add_argument("--port-offset", type=int, default=20100)
    args = parser.parse_args()
    check_built(args.bin)

    device = Device(args.bin, args.port_offset)
    try:
        device.start()
        if device.wait_for_start(1) is None:
            sys.exit("no start line within 60 s; see %s" % device.folder)
        time.sleep(args.settle)
        pids = device.pids()
        before = {pid: cpu_seconds(pid) for pid in pids}
        t0 = time.monotonic()
        time.sleep(args.window)
        elapsed = time.monotonic() - t0
        pids_after = device.pids()
        if sorted(pids_after) != sorted(pids):
            print("note: the processes changed during the window (a restart?)", file=sys.stderr)
        rows = []
        for pid in pids_after:
            try:
                cpu = cpu_seconds(pid) - before.get(pid, 0.0)
                pss, rss = memory_kib(pid)
            except OSError:
                continue
            rows.append((name_of(pid), pid, 100.0 * cpu / elapsed, pss, rss))
    finally:
        device.stop()
        device.remove()

    print("%-16s %8s %8s %10s %10s" % ("process", "pid", "cpu %", "PSS KiB", "RSS KiB"))
    for name, pid, cpu, pss, rss in rows:
        print("%-16s %8d %8.2f %10d %10d" % (name, pid, cpu, pss, rss))
    cpu_total = sum(r[2] for r in rows)
    pss_total = sum(r[3] for r in rows) / 1024.0
    rss_total = sum(r[4] for r in rows) / 1024.0
    print("all: cpu %.2f %% of one core (goal < %.0f %%), PSS %.1f MiB (goal < %.0f MiB), RSS %.1f MiB; window %.0f s"
          % (cpu_total, CPU_GOAL_PERCENT, pss_total, MEMORY_GOAL_MIB, rss_total, elapsed))
    return 0 if cpu_total < CPU_GOAL_PERCENT and pss_total < MEMORY_GOAL_MIB else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Time from starting ploven-device to the spooler's "STRT" line.

Goal: under 2 s (the build is not part of it). Measures first boots (a new
root made from the template) and reboots (the same root again), several
times each, and prints the median and the largest time.

    bench/boot/boot_time.py [--runs N] [--bin build/bin] [--port-offset N]
"""

import argparse
import statistics
import sys

from device_bench import DEFAULT_BIN, Device, check_built

GOAL_SECONDS = 2.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bin", default=DEFAULT_BIN)
    parser.add_argument("--port-offset", type=int, default=20000)
    args = parser.parse_args()
    check_built(args.bin)

    first, again = [], []
    for run in range(args.runs):
        device = Device(args.bin, args.port_offset)
        try:
            for boot, times in ((0, first), (1, again)):
                device.start()
                seconds = device.wait_for_start(1)
                device.stop()
                if seconds is None:
                    sys.exit("no start line within 60 s; see %s" % device.folder)
                times.append(seconds)
        finally:
            device.remove()

    ok = True
    for label, times in (("first boot", first), ("reboot", again)):
        median, worst = statistics.median(times), max(times)
        ok = ok and worst < GOAL_SECONDS
        print("%-10s  median %.3f s  max %.3f s  (%d runs, goal < %.1f s)" % (label, median, worst, len(times),
                                                                             GOAL_SECONDS))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

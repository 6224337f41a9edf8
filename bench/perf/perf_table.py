#!/usr/bin/python3
"""The figures of docs/notes/perf.md, measured with one command.

    bench/perf/perf_table.py [--bin build/bin] [--bench build/bench] [--runs N] [--skip idle,engine,...]

Parts (each can be skipped by name):
  engine   engine_bench: lines/s at speeds 1, 10, 20, 50, 200, 1000 against
           1,111 x speed, with late steps and whether the paper is exact
  render   text_layout_bench: the 40-line receipt into page memory beside the
           FreeType floor of the same glyphs, CPU per receipt and their ratio
  handover handover_bench: the 40-line receipt rendered in process and handed
           over through the printer port (batched, and each send waiting)
  boot     ploven-device to the spooler's STRT line at speeds 1 and 10
  receipt  a receipt sent on 9100 until its PNG is written, speeds 1 and 100,
           in stages (stored, the print timer's tick, handed over, PNG), against
           the job's physical time plus the print timer's wait; the cuts the
           mechanism counted against the pieces written
  renderer ploven-render of a 3-line and a 33-line receipt (wall), and --batch
           of 200 receipts on one device and on the default number of workers
  idle     bench/device/device_usage.py idle at speed 1 (CPU share, memory)

Wall times are medians of --runs runs (default 5); on a shared machine the
CPU figures (render) are the ones to compare.
"""

import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "device"))
from device_usage import Device  # noqa: E402

RECEIPT = (b"\x1b(A3\x1bEPLOVEN-600\x1bF\r\n\x1b(A0"
           + b"".join(b"Item %02d                      %3d.50\r\n" % (i, 10 + i) for i in range(30))
           + b"\x1b(A2TOTAL 1234.56\r\n\x1b(A0Thank you!\r\n\n")


SHORT_RECEIPT = b"Hello receipt\r\nTotal      12.50\r\n\n"


def median(values):
    return statistics.median(values) if values else float("nan")


def part_engine(args):
    speeds = [1, 10, 20, 50, 200, 1000]
    command = [os.path.join(args.bench, "engine_bench"), "--lines", "10000", "--idle-seconds", "1"]
    for s in speeds:
        command += ["--speed", str(s)]
    out = subprocess.run(command, capture_output=True, text=True, timeout=900).stdout
    print("engine (engine_bench, 10,000 lines):")
    print("  %6s %10s %12s %7s %6s %6s" % ("speed", "lines/s", "limit", "ratio", "late", "paper"))
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 14 and f[0].replace(".", "").isdigit() and f[2] in ("exact", "WRONG", "wrong"):
            speed, late, rate = float(f[0]), int(f[5]), float(f[11])
            limit = 1111.1 * speed
            print("  %6g %10.0f %12.0f %7.3f %6d %6s" % (speed, rate, limit, rate / limit, late, f[2]))


def part_render(args):
    command = [os.path.join(args.bench, "text_layout_bench"), "--benchmark_format=json",
               "--benchmark_repetitions=%d" % args.runs, "--benchmark_report_aggregates_only=true",
               # the receipt and the floor take turns, so that the ratio is of the same moments
               "--benchmark_enable_random_interleaving=true"]
    out = subprocess.run(command, capture_output=True, text=True, timeout=600).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rows[b["run_name"].replace("/real_time", "")] = b["cpu_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]]
    print("render (text_layout_bench, CPU per receipt, median of %d):" % args.runs)
    for name, us in rows.items():
        print("  %-40s %10.1f us" % (name, us))
    receipt = rows.get("BM_ReceiptInterpretedAndDrawn")
    floor = rows.get("BM_FreeTypeFloorOfTheReceipt")
    if receipt and floor:
        print("  receipt / floor: %.1f x" % (receipt / floor))


def part_handover(args):
    command = [os.path.join(args.bench, "handover_bench"), "--benchmark_format=json",
               "--benchmark_repetitions=%d" % args.runs, "--benchmark_report_aggregates_only=true",
               # the receipt and the floor take turns, so that the ratio is of the same moments
               "--benchmark_enable_random_interleaving=true"]
    out = subprocess.run(command, capture_output=True, text=True, timeout=600).stdout
    wall, cpu = {}, {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1}[b["time_unit"]]
            name = b["run_name"].replace("BM_Receipt", "").replace("/real_time", "")
            wall[name], cpu[name] = b["real_time"] * scale, b["cpu_time"] * scale
    print("hand-over (handover_bench, the 40-line receipt, median of %d):" % args.runs)
    for name in wall:
        print("  %-28s %7.2f ms wall %7.2f ms CPU" % (name, wall[name], cpu[name]))
    base = wall.get("InProcess")
    for name in ("HandedOverToThePort", "HandedOverEachSendWaiting"):
        if base and name in wall:
            print("  %-28s hand-over %6.2f ms = %.1f x the render; total %.1f x" % (
                name, wall[name] - base, (wall[name] - base) / base, wall[name] / base))


def boot(args, speed, offset):
    device = Device(args.bin, offset, speed)
    started = time.monotonic()
    device.start()
    ok = device.wait_for_start(limit=60)
    return device, (time.monotonic() - started) if ok else None


def part_boot(args):
    print("boot to STRT (first boot, median of %d):" % args.runs)
    for speed in (1, 10):
        times = []
        for run in range(args.runs):
            device, seconds = boot(args, speed, args.port_offset + run)
            device.stop()
            if seconds is not None:
                times.append(seconds)
        print("  speed %-4g %7.3f s  (runs: %s)" % (speed, median(times), " ".join("%.3f" % t for t in times)))


def pieces(folder):
    try:
        return sorted(n for n in os.listdir(folder) if n.endswith(".png") and not n.startswith(".")
                      and n != "roll.png")
    except OSError:
        return []


# The engine model's times (speed 1): a dot row at full speed is 900 counts of
# the motor timer at PCLK/50 (1,111 rows/s), a cut one cycle of the blade
# (platform/mech/cutter.h, kCycle). Every row of a piece, the feed's blank rows
# included, is one motor step.
ROW_MS = 0.9
CUT_MS = 300.0

IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x8, 0x80, 0x100, 0x200


class FileEvents:
    """The moments files appear in and leave the watched folders (inotify), taken
    by a thread that waits on them, so that the stages of a receipt are timed
    without polling: (monotonic time, folder key, event mask, name)."""

    def __init__(self, folders):
        import ctypes
        import threading
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.keys = {}
        for key, folder in folders.items():
            wd = self.libc.inotify_add_watch(self.fd, folder.encode(),
                                             IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch " + folder)
            self.keys[wd] = key
        self.events = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        import struct
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            now = time.monotonic()
            at = 0
            with self.cond:
                while at + 16 <= len(data):
                    wd, mask, _, length = struct.unpack_from("iIII", data, at)
                    name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
                    at += 16 + length
                    self.events.append((now, self.keys.get(wd, "?"), mask, name))
                self.cond.notify_all()

    def wait_for(self, since, test, limit):
        """The time of the first event after `since` for which test(key, mask, name) holds."""
        deadline = time.monotonic() + limit
        with self.cond:
            while True:
                for t, key, mask, name in self.events:
                    if t >= since and test(key, mask, name):
                        return t
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def first(self, since, test):
        with self.cond:
            return next((t for t, key, mask, name in self.events if t >= since and test(key, mask, name)), None)

    def close(self):
        os.close(self.fd)


def mechanism_counts(device):
    state = device.command("panel", "state")
    steps = re.search(r'"steps":\s*(\d+)', state)
    cuts = re.search(r'"cuts":\s*(\d+)', state)
    return (int(steps.group(1)), int(cuts.group(1))) if steps and cuts else (None, None)


def part_receipt(args):
    print("receipt sent on 9100 until its PNG is written (inotify; medians of %d):" % args.runs)
    for speed in (1, 100):
        device, seconds = boot(args, speed, args.port_offset + 40)
        if seconds is None:
            print("  speed %g: the device did not start" % speed)
            device.stop()
            continue
        flash = os.path.join(device.root, "objstore", "ResidentFlash")
        paper = os.path.join(device.root, "paper")
        os.makedirs(paper, exist_ok=True)
        events = FileEvents({"in": os.path.join(flash, "KSPOOL", "IN"), "flash": flash, "paper": paper})
        time.sleep(0.3)
        rows = []
        for run in range(args.runs):
            before = len(pieces(paper))
            steps0, cuts0 = mechanism_counts(device)
            started = time.monotonic()
            with socket.create_connection(("127.0.0.1", 9100 + args.port_offset + 40), timeout=30) as s:
                s.sendall(RECEIPT)
            written = events.wait_for(started, lambda k, m, n: k == "paper" and m & IN_MOVED_TO and n.endswith(".png")
                                      and not n.startswith(".") and n != "roll.png", 60)
            if written is None:
                print("  speed %g run %d: no PNG within 60 s" % (speed, run))
                continue
            stored = events.first(started, lambda k, m, n: k == "in" and m & (IN_CLOSE_WRITE | IN_MOVED_TO)
                                  and n.endswith(".f"))
            tick = events.first(started, lambda k, m, n: k == "flash" and m & (IN_CLOSE_WRITE | IN_MOVED_TO)
                                and n == "LastDoc.txt")
            handed = events.first(started, lambda k, m, n: k == "in" and m & IN_DELETE and n.isdigit())
            time.sleep(0.2 / speed + 0.05)  # the cutter back home before the next one
            steps1, cuts1 = mechanism_counts(device)
            if None in (stored, tick, handed, steps0, steps1) or len(pieces(paper)) != before + 1:
                print("  speed %g run %d: a stage was not seen" % (speed, run))
                continue
            physical = ((steps1 - steps0) * ROW_MS + (cuts1 - cuts0) * CUT_MS) / speed / 1000
            total, wait = written - started, tick - stored
            rows.append({"total": total, "wait": wait, "stored": stored - started, "render": handed - tick,
                         "paper": written - tick, "physical": physical, "ratio": total / (physical + wait),
                         "rows": steps1 - steps0, "cuts": cuts1 - cuts0})
        events.close()
        _, cuts = mechanism_counts(device)
        device.stop()
        if not rows:
            continue

        def med(key):
            return median([r[key] for r in rows])
        print("  speed %-4g send -> PNG %8.1f ms  (runs: %s)" % (
            speed, 1000 * med("total"), " ".join("%.1f" % (1000 * r["total"]) for r in rows)))
        print("             of which: stored %.1f ms, print timer wait %.1f ms (runs: %s),"
              " timer -> handed over %.1f ms, timer -> PNG %.1f ms" % (
                  1000 * med("stored"), 1000 * med("wait"), " ".join("%.0f" % (1000 * r["wait"]) for r in rows),
                  1000 * med("render"), 1000 * med("paper")))
        print("             physical time %.1f ms (%d rows x %.1f ms + %d cut x %.0f ms, / %g); "
              "send -> PNG / (physical + timer wait) = %.3f (runs: %s); cuts %s for %d pieces" % (
                  1000 * med("physical"), rows[0]["rows"], ROW_MS, rows[0]["cuts"], CUT_MS, speed, med("ratio"),
                  " ".join("%.3f" % r["ratio"] for r in rows), "?" if cuts is None else cuts, len(rows)))


def part_renderer(args):
    folder = tempfile.mkdtemp(prefix="ploven-perf-render-")
    try:
        job = os.path.join(folder, "receipt.prn")
        with open(job, "wb") as f:
            f.write(RECEIPT)
        short = os.path.join(folder, "short.prn")
        with open(short, "wb") as f:
            f.write(SHORT_RECEIPT)
        render = os.path.join(args.bin, "ploven-render")
        for name, path in (("3-line receipt", short), ("33-line receipt", job)):
            times = []
            for run in range(max(args.runs, 9)):
                started = time.monotonic()
                subprocess.run([render, "--speed", "1000", path, os.path.join(folder, "out.png")],
                               stdout=subprocess.DEVNULL, check=True)
                times.append(time.monotonic() - started)
            print("ploven-render --speed 1000, %s: %.1f ms wall (median; runs: %s)" % (
                name, 1000 * median(times), " ".join("%.0f" % (1000 * t) for t in times)))
        jobs = []
        for k in range(200):
            path = os.path.join(folder, "r%03d.prn" % k)
            shutil.copy(job, path)
            jobs.append(path)
        for workers in ("1", None):
            started = time.monotonic()
            command = [render, "--speed", "1000", "--batch", os.path.join(folder, "batch")]
            if workers:
                command += ["--workers", workers]
            subprocess.run(command + jobs, stdout=subprocess.DEVNULL, check=True)
            seconds = time.monotonic() - started
            print("ploven-render --speed 1000 --batch of 200 33-line receipts, %s: %.2f s wall, %.0f receipts/s" % (
                "one device" if workers else "default workers (%d cores)" % os.cpu_count(), seconds,
                200 / seconds))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def part_idle(args):
    script = os.path.join(ROOT, "bench", "device", "device_usage.py")
    subprocess.run([sys.executable, script, "idle", "--window", "20", "--repeat", "1", "--bin", args.bin])


PARTS = [("engine", part_engine), ("render", part_render), ("handover", part_handover), ("boot", part_boot),
         ("receipt", part_receipt), ("renderer", part_renderer), ("idle", part_idle)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--port-offset", type=int, default=23000)
    parser.add_argument("--skip", default="", help="comma-separated parts to leave out")
    parser.add_argument("--only", default="", help="comma-separated parts to run")
    args = parser.parse_args()
    skip = set(filter(None, args.skip.split(",")))
    only = set(filter(None, args.only.split(",")))
    for name, part in PARTS:
        if name in skip or (only and name not in only):
            continue
        part(args)
        sys.stdout.flush()


if __name__ == "__main__":
    main()

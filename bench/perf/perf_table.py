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
  receipt  a receipt sent on 9100 until its PNG is written, speeds 1 and 100;
           the cuts the mechanism counted against the pieces written
  renderer ploven-render of one receipt (wall), and --batch of 200 receipts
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


def part_receipt(args):
    print("receipt sent on 9100 until its PNG is written (median of %d):" % args.runs)
    for speed in (1, 100):
        device, seconds = boot(args, speed, args.port_offset + 40)
        if seconds is None:
            print("  speed %g: the device did not start" % speed)
            device.stop()
            continue
        paper = os.path.join(device.root, "paper")
        times = []
        for run in range(args.runs):
            before = len(pieces(paper))
            started = time.monotonic()
            with socket.create_connection(("127.0.0.1", 9100 + args.port_offset + 40), timeout=30) as s:
                s.sendall(RECEIPT)
            while len(pieces(paper)) <= before and time.monotonic() - started < 60:
                time.sleep(0.0005)
            times.append(time.monotonic() - started)
            time.sleep(0.2 / speed + 0.05)  # the cutter back home before the next one
        state = device.command("panel", "state")
        cuts = re.search(r'"cuts":\s*(\d+)', state)
        print("  speed %-4g %8.1f ms  (runs: %s); cuts %s for %d pieces" % (
            speed, 1000 * median(times), " ".join("%.1f" % (1000 * t) for t in times),
            cuts.group(1) if cuts else "?", len(pieces(paper))))
        device.stop()


def part_renderer(args):
    folder = tempfile.mkdtemp(prefix="ploven-perf-render-")
    try:
        job = os.path.join(folder, "receipt.prn")
        with open(job, "wb") as f:
            f.write(RECEIPT)
        render = os.path.join(args.bin, "ploven-render")
        times = []
        for run in range(args.runs):
            started = time.monotonic()
            subprocess.run([render, "--speed", "1000", job, os.path.join(folder, "out.png")],
                           stdout=subprocess.DEVNULL, check=True)
            times.append(time.monotonic() - started)
        print("ploven-render --speed 1000 of one receipt: %.1f ms wall (runs: %s)" % (
            1000 * median(times), " ".join("%.1f" % (1000 * t) for t in times)))
        jobs = []
        for k in range(200):
            path = os.path.join(folder, "r%03d.prn" % k)
            shutil.copy(job, path)
            jobs.append(path)
        started = time.monotonic()
        subprocess.run([render, "--speed", "1000", "--batch", os.path.join(folder, "batch")] + jobs,
                       stdout=subprocess.DEVNULL, check=True)
        seconds = time.monotonic() - started
        print("ploven-render --speed 1000 --batch of 200 receipts: %.2f s wall, %.0f receipts/s" % (
            seconds, 200 / seconds))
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

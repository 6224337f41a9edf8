#!/usr/bin/python3
"""CPU, wakeups and memory of a whole running device, idle and printing.

Boots `ploven-device --root DIR --port-offset N [--speed X]` on a temporary
root, waits for the spooler's "STRT" line in DIR/objstore/KSPOOLER.LOG, lets
it settle, then samples /proc over a window:

  * CPU time of every process of the device (ploven-device and every
    process whose environment carries PLOVEN_ROOT=DIR: user + system time
    from /proc/PID/stat) and of each of their threads (run time from
    /proc/PID/task/TID/schedstat, exact), as a percentage of one core;
  * wakeups per second of each thread (voluntary + involuntary context
    switches: a thread that sleeps and wakes once counts one);
  * memory in all: the sum of the proportional set sizes (shared libraries
    count once) and of the resident sizes.

Goals of an idle device: under 2 % of one core and under 50 MiB in all.

    bench/device/device_usage.py idle  [--window 30] [--settle 5] [--speed 1] [--repeat 1]
    bench/device/device_usage.py print [--speeds 1,10,50] [--lines 3000]

`print` sends a plain-text job of N lines to the raw print port (9100 + N),
waits for the paper, and reports dot lines per second (taken from the
mechanism's step counter, `ploven-device --root DIR panel state`) and the
CPU of ploven-device while printing and idle, at each speed. When the
device prints nothing of the job (no text path in the spooler yet), it runs
build/bench/engine_bench instead: the engine driver on the simulated SoC
and mechanism, fed as PARSHIM feeds it. Only plain
bash/python and /proc: runs anywhere the device runs.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BIN = os.path.normpath(os.path.join(HERE, "..", "..", "build", "bin"))
CPU_GOAL_PERCENT = 2.0
MEMORY_GOAL_MIB = 50.0
TICK = os.sysconf("SC_CLK_TCK")


# --- /proc ---------------------------------------------------------------------

def stat_cpu(path):
    """utime + stime in seconds from a /proc stat file."""
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def run_ns(path):
    """Time on a CPU in ns, from a /proc schedstat file (exact, not tick-sampled)."""
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def switches(path):
    total = 0
    with open(path) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def read_text(path, default="?"):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return default


def memory_kib(pid):
    pss = rss = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
            elif line.startswith("Rss:"):
                rss = int(line.split()[1])
    return pss, rss


def name_of(pid):
    try:
        return os.path.basename(os.readlink("/proc/%d/exe" % pid))
    except OSError:
        return read_text("/proc/%d/comm" % pid)


def snapshot(pids):
    """{pid: (cpu, {tid: (comm, cpu, switches)})}"""
    shot = {}
    for pid in pids:
        try:
            threads = {}
            for tid in os.listdir("/proc/%d/task" % pid):
                base = "/proc/%d/task/%s/" % (pid, tid)
                try:
                    threads[int(tid)] = (read_text(base + "comm"), run_ns(base + "schedstat") / 1e9,
                                         switches(base + "status"))
                except OSError:
                    pass
            shot[pid] = (stat_cpu("/proc/%d/stat" % pid), threads)
        except OSError:
            pass
    return shot


# --- the device ------------------------------------------------------------------

class Device:
    def __init__(self, bin_dir, port_offset, speed):
        self.bin_dir = bin_dir
        self.port_offset = port_offset
        self.speed = speed
        self.folder = tempfile.mkdtemp(prefix="ploven-perf-")
        self.root = os.path.join(self.folder, "root")
        self.process = None

    def start(self):
        self.out = open(os.path.join(self.folder, "ploven-device.out"), "wb")
        self.process = subprocess.Popen(
            [os.path.join(self.bin_dir, "ploven-device"), "--root", self.root,
             "--port-offset", str(self.port_offset), "--speed", "%g" % self.speed],
            stdout=self.out, stderr=subprocess.STDOUT)

    def wait_for_start(self, limit=60.0):
        log = os.path.join(self.root, "objstore", "KSPOOLER.LOG")
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                with open(log, "rb") as f:
                    if any(line.startswith(b"STRT") for line in f):
                        return True
            except OSError:
                pass
            if self.process.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def pids(self):
        wanted = ("PLOVEN_ROOT=" + self.root).encode()
        found = [self.process.pid] if self.process.poll() is None else []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in found:
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if wanted in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def command(self, *words):
        return subprocess.run([os.path.join(self.bin_dir, "ploven-device"), "--root", self.root] + list(words),
                              capture_output=True, text=True, timeout=30).stdout

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def measure(device, window):
    """Per-process and per-thread figures over `window` seconds."""
    pids = device.pids()
    before = snapshot(pids)
    t0 = time.monotonic()
    time.sleep(window)
    after = snapshot(device.pids())
    elapsed = time.monotonic() - t0
    rows = []
    for pid, (cpu, threads) in after.items():
        cpu0, threads0 = before.get(pid, (0.0, {}))
        try:
            pss, rss = memory_kib(pid)
        except OSError:
            pss = rss = 0
        per_thread = []
        for tid, (comm, tcpu, tsw) in threads.items():
            _, tcpu0, tsw0 = threads0.get(tid, (comm, 0.0, 0))
            per_thread.append((tid, comm, 100.0 * (tcpu - tcpu0) / elapsed, (tsw - tsw0) / elapsed))
        per_thread.sort(key=lambda r: (-r[2], -r[3]))
        rows.append((name_of(pid), pid, 100.0 * (cpu - cpu0) / elapsed, pss, rss, per_thread))
    return rows, elapsed


def print_rows(rows, elapsed, thread_rows=8):
    print("%-16s %8s %8s %10s %10s %10s" % ("process", "pid", "cpu %", "wakeups/s", "PSS KiB", "RSS KiB"))
    for name, pid, cpu, pss, rss, threads in rows:
        print("%-16s %8d %8.2f %10.0f %10d %10d" % (name, pid, cpu, sum(t[3] for t in threads), pss, rss))
        for tid, comm, tcpu, wakes in threads[:thread_rows]:
            if tcpu >= 0.05 or wakes >= 1:
                print("    thread %-7d %-16s %6.2f %% %8.0f wakeups/s" % (tid, comm, tcpu, wakes))
    cpu = sum(r[2] for r in rows)
    pss = sum(r[3] for r in rows) / 1024.0
    rss = sum(r[4] for r in rows) / 1024.0
    print("all: cpu %.2f %% of one core (goal < %.0f %%), PSS %.1f MiB (goal < %.0f MiB), RSS %.1f MiB; window %.0f s"
          % (cpu, CPU_GOAL_PERCENT, pss, MEMORY_GOAL_MIB, rss, elapsed))
    return cpu, pss, rss


def boot(args, speed, offset):
    device = Device(args.bin, offset, speed)
    device.start()
    if not device.wait_for_start():
        device.stop()
        sys.exit("no STRT line in the event log within 60 s")
    time.sleep(args.settle)
    return device


# --- idle ---------------------------------------------------------------------------

def run_idle(args):
    totals = []
    for i in range(args.repeat):
        device = boot(args, args.speed, args.port_offset + 23 * i)
        try:
            rows, elapsed = measure(device, args.window)
        finally:
            device.stop()
        print("--- idle, speed %g, run %d of %d" % (args.speed, i + 1, args.repeat))
        totals.append(print_rows(rows, elapsed))
    if args.repeat > 1:
        print("median of %d: cpu %.2f %%, PSS %.1f MiB, RSS %.1f MiB" % (
            args.repeat, statistics.median(t[0] for t in totals), statistics.median(t[1] for t in totals),
            statistics.median(t[2] for t in totals)))
    return 0 if statistics.median(t[0] for t in totals) < CPU_GOAL_PERCENT and \
        max(t[1] for t in totals) < MEMORY_GOAL_MIB else 1


# --- printing -----------------------------------------------------------------------

def steps_of(device):
    """Motor steps taken so far (the mechanism's counter), or None."""
    text = device.command("panel", "state")
    m = re.search(r'"motor":\{[^}]*"steps":\s*(\d+)', text)
    return int(m.group(1)) if m else None


def send_job(offset, data):
    with socket.create_connection(("127.0.0.1", 9100 + offset), timeout=30) as s:
        s.sendall(data)


def run_print(args):
    job = b"".join(b"Line %05d of the long job: ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n" % i
                   for i in range(args.lines))
    results = []
    for n, speed in enumerate(float(s) for s in args.speeds.split(",")):
        device = boot(args, speed, args.port_offset + 23 * n)
        try:
            main_pid = device.process.pid
            idle_rows, idle_elapsed = measure(device, args.idle_window)
            idle_cpu = next(r[2] for r in idle_rows if r[1] == main_pid)
            steps0 = steps_of(device)
            cpu0 = stat_cpu("/proc/%d/stat" % main_pid)
            send_job(device.port_offset, job)
            t0 = time.monotonic()
            # Printing has started once steps move; it has ended once they
            # stand still for two seconds.
            last, last_change, first_move = steps0, t0, None
            while time.monotonic() - t0 < args.limit:
                time.sleep(0.1)
                now_steps = steps_of(device)
                if now_steps != last:
                    if first_move is None:
                        first_move = time.monotonic()
                    last, last_change = now_steps, time.monotonic()
                elif first_move is not None and time.monotonic() - last_change > 2.0:
                    break
                elif first_move is None and time.monotonic() - t0 > args.start_limit:
                    break  # the job never reached the motor
            cpu1 = stat_cpu("/proc/%d/stat" % main_pid)
            if first_move is None or steps0 is None or last - steps0 < 2:
                print("speed %g: the device printed nothing of the job (motor steps %s -> %s)"
                      % (speed, steps0, last))
                continue
            printing = last_change - first_move
            lines = last - steps0
            # CPU over the printing stretch: subtract the idle rate of the
            # settling tail (two seconds after the last step) and the wait before.
            tail = (time.monotonic() - last_change) + (first_move - t0)
            busy_cpu = 100.0 * ((cpu1 - cpu0) - idle_cpu / 100.0 * tail) / max(printing, 1e-6)
            results.append((speed, lines, printing, lines / max(printing, 1e-6), busy_cpu, idle_cpu))
        finally:
            device.stop()
    if results:
        print("%6s %8s %9s %9s %14s %10s" % ("speed", "lines", "seconds", "lines/s", "CPU printing", "CPU idle"))
        for speed, lines, secs, lps, busy, idle in results:
            print("%6g %8d %9.2f %9.0f %13.1f%% %9.2f%%" % (speed, lines, secs, lps, busy, idle))
        return 0
    # No text job reaches the paper yet (the spooler's text path is not in
    # this build): measure the engine on the simulated SoC and mechanism as
    # ploven-device runs it, with the engine benchmark.
    bench = os.path.join(os.path.dirname(args.bin), "bench", "engine_bench")
    if not os.access(bench, os.X_OK):
        sys.exit("no printing through the device and no %s" % bench)
    print("falling back to %s" % bench)
    command = [bench, "--lines", str(max(args.lines, 1000))]
    for speed in args.speeds.split(","):
        command += ["--speed", speed]
    return subprocess.run(command).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("idle", "print"))
    parser.add_argument("--bin", default=DEFAULT_BIN)
    parser.add_argument("--port-offset", type=int, default=31100)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--window", type=float, default=30.0)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--speed", type=float, default=1.0)
    parser.add_argument("--speeds", default="1,10,50")
    parser.add_argument("--lines", type=int, default=3000)
    parser.add_argument("--idle-window", type=float, default=10.0)
    parser.add_argument("--limit", type=float, default=300.0)
    parser.add_argument("--start-limit", type=float, default=30.0)
    args = parser.parse_args()
    missing = [p for p in ("ploven-device", "wd_k", "KSpooler") if not os.access(os.path.join(args.bin, p), os.X_OK)]
    if missing:
        sys.exit("not built yet in %s: %s" % (args.bin, ", ".join(missing)))
    return run_idle(args) if args.mode == "idle" else run_print(args)


if __name__ == "__main__":
    sys.exit(main())

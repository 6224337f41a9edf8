#!/usr/bin/env python3
"""Serial intake benchmarks on a booted device (loopback and its pty only).

1. A 100 KiB job written into COM1 in one go is acknowledged with its byte
   count and printed; its backup copy (DEBUG=1) is byte-identical.
2. N jobs in a row over COM1 (default 200), each sent when the one before is
   acknowledged: every one acknowledged with its count, spooled and printed
   once (one piece of paper each, spool empty at the end). Jobs per second
   acknowledged and end to end.

Usage: bench/serial/serial_bench.py [--bin build/bin] [--jobs 200] [--speed 10]
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BIN = os.path.normpath(os.path.join(HERE, "..", "..", "build", "bin"))


def wait(condition, limit, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            if condition():
                return
        except OSError:
            pass
        time.sleep(0.05)
    raise SystemExit("gave up waiting for " + what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=DEFAULT_BIN)
    parser.add_argument("--jobs", type=int, default=200)
    parser.add_argument("--speed", type=float, default=10)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="ploven-serial-bench-")
    root = os.path.join(folder, "root")
    offset = 21000 + (os.getpid() % 500) * 23
    device = subprocess.Popen([os.path.join(args.bin, "ploven-device"), "--root", root, "--port-offset",
                               str(offset), "--speed", str(args.speed)],
                              stdout=open(os.path.join(folder, "device.out"), "wb"), stderr=subprocess.STDOUT)
    ctl = [os.path.join(args.bin, "plovenctl"), "--port-offset", str(offset), "--timeout", "60"]
    path = lambda *parts: os.path.join(root, *parts)
    failed = False
    try:
        wait(lambda: b"STRT" in open(path("objstore", "KSPOOLER.LOG"), "rb").read(), 60, "the spooler's start")
        settings = subprocess.run(ctl + ["settings", "get"], capture_output=True, check=True).stdout
        settings = settings.replace(b"DEBUG=0", b"DEBUG=1").replace(b"LANG=1", b"LANG=0")
        subprocess.run(ctl + ["settings", "put", "-"], input=settings, capture_output=True, check=True)
        wait(lambda: open(path("objstore", "ResidentFlash", "CFG.ini"), "rb").read() == settings, 30, "settings")

        line = os.open(path("run", "serial"), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(line)
        termios.tcflush(line, termios.TCIFLUSH)

        def send(job):
            os.write(line, job)
            answer = b""
            ack = b"RECV%d\0" % len(job)
            deadline = time.monotonic() + 30
            while not answer.endswith(ack) and time.monotonic() < deadline:
                ready, _, _ = select.select([line], [], [], 1)
                if ready:
                    answer += os.read(line, 4096)
            return answer.endswith(ack)

        pieces = lambda: [n for n in os.listdir(path("paper")) if n.endswith(".png")]
        head, tail = b"Start of a long job\r\n", b"End of the long job\r\n\x0c"
        job = head + b"\x1b@" * ((100 * 1024 - len(head) - len(tail)) // 2)
        job = job.ljust(100 * 1024 - len(tail), b" ") + tail
        start = time.monotonic()
        ok = send(job)
        acked = time.monotonic() - start
        backup = path("objstore", "ResidentFlash", "KSPOOL", "BACKUP", "1")
        wait(lambda: os.path.exists(backup) and open(backup, "rb").read() == job, 120, "the long job's backup")
        print("100 KiB job over COM1: acknowledged %s in %.2f s, printed, backup byte-identical" %
              ("with its count" if ok else "WRONGLY", acked))
        failed |= not ok

        before = len(pieces())
        start = time.monotonic()
        unacked = 0
        for n in range(1, args.jobs + 1):
            if not send(b"Serial job %d\r\n\x0c" % n):
                unacked += 1
        sent = time.monotonic() - start
        wait(lambda: len(pieces()) >= before + args.jobs, 600, "every job on paper")
        done = time.monotonic() - start
        wait(lambda: not os.listdir(path("objstore", "ResidentFlash", "KSPOOL", "IN")), 30, "an empty spool")
        printed = len(pieces()) - before
        print("%d jobs in a row over COM1 (--speed %g): %d acknowledged in %.1f s (%.1f jobs/s), %d pieces of "
              "paper after %.1f s (%.1f jobs/s end to end), spool empty" %
              (args.jobs, args.speed, args.jobs - unacked, sent, args.jobs / sent, printed, done,
               args.jobs / done))
        failed |= unacked != 0 or printed != args.jobs
    finally:
        device.terminate()
        device.wait(60)
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

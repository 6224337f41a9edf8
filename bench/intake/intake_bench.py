#!/usr/bin/env python3
"""Intake benchmarks on a booted device (loopback only).

1. A 100 KiB job sent in 1 KiB segments, with pauses between some of them,
   is spooled whole: its backup copy (DEBUG=1) is byte-identical.
2. N small jobs (default 1000) from 4 concurrent senders at --speed 10: every
   one spooled under its own number and printed once (one document and one
   piece of paper per job, spool empty at the end); jobs per second end to
   end, and the time from the last byte sent to the last piece of paper.

Usage: bench/intake/intake_bench.py [--bin build/bin] [--jobs 1000] [--speed 10]
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BIN = os.path.normpath(os.path.join(HERE, "..", "..", "build", "bin"))


class Device:
    def __init__(self, bin_dir, speed):
        self.bin_dir = bin_dir
        self.folder = tempfile.mkdtemp(prefix="ploven-intake-bench-")
        self.root = os.path.join(self.folder, "root")
        self.offset = 20000 + (os.getpid() % 1000) * 23
        self.port = 9100 + self.offset
        out = open(os.path.join(self.folder, "device.out"), "wb")
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "ploven-device"), "--root", self.root, "--port-offset", str(self.offset),
             "--speed", str(speed)], stdout=out, stderr=subprocess.STDOUT)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def wait(self, condition, limit, what):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                if condition():
                    return True
            except OSError:
                pass  # a file being replaced
            time.sleep(0.05)
        raise SystemExit("gave up waiting for " + what)

    def event_log(self):
        try:
            with open(self.path("objstore", "KSPOOLER.LOG"), "rb") as f:
                return f.read()
        except OSError:
            return b""

    def ctl(self, *args, stdin=None):
        return subprocess.run([os.path.join(self.bin_dir, "plovenctl"), "--port-offset", str(self.offset),
                               "--timeout", "60", *args], input=stdin, capture_output=True, check=True).stdout

    def pieces(self):
        try:
            return sorted(n for n in os.listdir(self.path("paper")) if n.endswith(".png"))
        except OSError:
            return []

    def spool_in(self):
        try:
            return os.listdir(self.path("objstore", "ResidentFlash", "KSPOOL", "IN"))
        except OSError:
            return []

    def documents(self):
        try:
            with open(self.path("run", "debug.log"), "rb") as f:
                return f.read().count(b"DOTLINE: DrvStartDoc")
        except OSError:
            return 0

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.folder, ignore_errors=True)


def send_job(port, data, segment=None, pause_every=None):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        if segment is None:
            s.sendall(data)
        else:
            for i, at in enumerate(range(0, len(data), segment)):
                s.sendall(data[at:at + segment])
                if pause_every and i % pause_every == 0:
                    time.sleep(0.05)
        s.shutdown(socket.SHUT_WR)
        # The device closes the connection once the job is spooled.
        while s.recv(4096):
            pass


def set_settings(device, changes):
    settings = device.ctl("settings", "get").decode("cp1251")
    for key, value in changes.items():
        settings = re.sub(r"(?m)^%s=.*$" % key, "%s=%s" % (key, value), settings)
    path = os.path.join(device.folder, "settings")
    with open(path, "w", encoding="cp1251", newline="") as f:
        f.write(settings)
    device.ctl("settings", "put", path)
    cfg = device.path("objstore", "ResidentFlash", "CFG.ini")
    device.wait(lambda: open(cfg, encoding="cp1251", newline="").read() == settings, 30, "the settings")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=DEFAULT_BIN)
    parser.add_argument("--jobs", type=int, default=1000)
    parser.add_argument("--senders", type=int, default=4)
    parser.add_argument("--speed", type=float, default=10)
    args = parser.parse_args()

    device = Device(args.bin, args.speed)
    try:
        device.wait(lambda: b"STRT " in device.event_log(), 60, "the spooler's start")
        # DEBUG keeps the copy compared below; LANG is changed too, since a
        # record that changes DEBUG alone is not installed.
        set_settings(device, {"DEBUG": "1", "LANG": "0", "CUTSHEETFEEDERMODE": "1"})

        # 1. A 100 KiB job in 1 KiB segments.
        big = bytes((i * 7) % 251 + 1 for i in range(100 * 1024))
        started = time.monotonic()
        send_job(device.port, big, segment=1024, pause_every=10)
        spooled = time.monotonic() - started
        backup = device.path("objstore", "ResidentFlash", "KSPOOL", "BACKUP", "1")
        device.wait(lambda: os.path.exists(backup) and os.path.getsize(backup) == len(big), 60, "the backup copy")
        with open(backup, "rb") as f:
            identical = f.read() == big
        print("100 KiB job in 1 KiB segments: sent and spooled in %.2f s, job file byte-identical: %s"
              % (spooled, identical))

        # 2. Many small jobs from concurrent senders.
        device.wait(lambda: not device.spool_in() and len(device.pieces()) >= 1, 60, "the big job's paper")
        pieces_before = len(device.pieces())
        documents_before = device.documents()
        errors = []
        per_sender = [args.jobs // args.senders + (1 if s < args.jobs % args.senders else 0)
                      for s in range(args.senders)]

        def sender(index):
            try:
                for j in range(per_sender[index]):
                    send_job(device.port, ("job %d/%d\r\n" % (index, j)).encode())
            except OSError as e:
                errors.append(e)

        threads = [threading.Thread(target=sender, args=(s,)) for s in range(args.senders)]
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        last_byte = time.monotonic()
        if errors:
            raise SystemExit("senders failed: %s" % errors[:3])
        device.wait(lambda: len(device.pieces()) - pieces_before >= args.jobs and not device.spool_in(),
                    max(120, args.jobs), "every piece of paper")
        done = time.monotonic()
        time.sleep(2)  # nothing more may come
        pieces = len(device.pieces()) - pieces_before
        documents = device.documents() - documents_before
        with open(device.path("objstore", "ResidentFlash", "FileNumber.txt")) as f:
            last_number = int(f.read().strip() or 0)
        print("%d jobs from %d senders at --speed %g: sent in %.2f s, printed in %.2f s: %.1f jobs/s end to end"
              % (args.jobs, args.senders, args.speed, last_byte - started, done - started,
                 args.jobs / (done - started)))
        print("last byte sent to last piece of paper: %.2f s" % (done - last_byte))
        print("job numbers drawn: %d (of %d + 1 before), documents printed: %d, pieces of paper: %d, "
              "spool left: %d" % (last_number, args.jobs, documents, pieces, len(device.spool_in())))
        ok = identical and last_number == args.jobs + 1 and documents == args.jobs and pieces == args.jobs
        print("every job printed once, none lost, none duplicated: %s" % ok)
        return 0 if ok else 1
    finally:
        device.stop()


if __name__ == "__main__":
    raise SystemExit(main())

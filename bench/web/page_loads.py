#!/usr/bin/env python3
"""Web server benchmark on a booted device (loopback only).

50 page loads at once (each on a connection of its own, as many browsers
opening the administration pages would), while the device prints a long
job: the time from the first request to the last complete answer, over
several rounds. The goal is under 1 s per round.

Usage: bench/web/page_loads.py [--bin build/bin] [--clients 50] [--rounds 10]
"""

import argparse
import http.client
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BIN = os.path.normpath(os.path.join(HERE, "..", "..", "build", "bin"))
PAGES = ["/", "/IP_e.htm", "/IP_r.htm", "/COM_e.htm", "/COM_r.htm", "/bitmaps_e.htm", "/bitmaps_r.htm",
         "/style.css", "/LOGOs/LOGO2_emblem.bmp", "/LOGOs/"]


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


def get(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", path, headers={"Connection": "close"})
        answer = connection.getresponse()
        body = answer.read()
        return answer.status, len(body)
    finally:
        connection.close()


def round_of(port, clients):
    barrier = threading.Barrier(clients + 1)
    results = [None] * clients

    def client(i):
        barrier.wait()
        try:
            results[i] = get(port, PAGES[i % len(PAGES)])
        except OSError as e:
            results[i] = (str(e), 0)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.monotonic()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    bad = [r for r in results if r[0] != 200 or r[1] == 0]
    return elapsed, bad


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=DEFAULT_BIN)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="ploven-web-bench-")
    root = os.path.join(folder, "root")
    offset = 21000 + (os.getpid() % 1000) * 23
    out = open(os.path.join(folder, "device.out"), "wb")
    device = subprocess.Popen([os.path.join(args.bin, "ploven-device"), "--root", root, "--port-offset", str(offset)],
                              stdout=out, stderr=subprocess.STDOUT)
    web = 8080 + offset
    try:
        log = os.path.join(root, "objstore", "KSPOOLER.LOG")
        wait(lambda: b"STRT" in open(log, "rb").read(), 60, "the spooler's start")
        wait(lambda: get(web, "/")[0] == 200, 30, "the pages")

        # A long job: the device prints it for the whole benchmark.
        job = b"".join(b"Line %04d of a long receipt: the web server answers while this prints\r\n" % i
                       for i in range(600)) + b"\n"
        with socket.create_connection(("127.0.0.1", 9100 + offset)) as s:
            s.sendall(job)
        paper = os.path.join(root, "paper")
        wait(lambda: os.path.exists(os.path.join(root, "run", "debug.log")), 10, "the debug log")
        time.sleep(2)  # printing has begun

        times = []
        failures = 0
        for _ in range(args.rounds):
            elapsed, bad = round_of(web, args.clients)
            times.append(elapsed)
            failures += len(bad)
            time.sleep(0.2)
        printing = not any(n.endswith(".png") and n != "roll.png" for n in os.listdir(paper))
        print("%d page loads at once, %d rounds%s:" % (args.clients, args.rounds,
                                                       ", the job still printing" if printing else ""))
        print("  all answered in: min %.3f s, median %.3f s, max %.3f s" %
              (min(times), statistics.median(times), max(times)))
        print("  failed answers: %d" % failures)
        print("  goal (under 1 s each round): %s" % ("met" if max(times) < 1.0 and failures == 0 else "MISSED"))
    finally:
        device.send_signal(signal.SIGTERM)
        try:
            device.wait(60)
        except subprocess.TimeoutExpired:
            device.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

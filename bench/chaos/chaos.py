#!/usr/bin/env python3
"""Chaos run of a booted device: nothing acknowledged may be lost or printed twice.

A device (its own temporary root, loopback ports on an offset of the test grid,
--speed 20 by default) runs for --duration seconds while:

- 4 senders send jobs as nc -N and CUPS' socket backend do: connect, send,
  close the sending side, wait for the device to close. A job counts as
  acknowledged only when the device closed the connection normally (it closes
  a print job's connection once the job file and its marker are written, and
  resets it when the job was not stored);
- KSpooler is killed (SIGKILL) at random moments; the watchdog starts it again;
- lid and paper faults are injected and cleared, the cutter jams and is freed,
  and the flash is full for a moment (DIR/run/store-full).

Each job carries a unique id ("S2-00017") as a text line and as a Code 128
symbol. At the end the spool must drain, the paper still on the roll is cut
off (`panel paper`), and every symbol on the paper is read back with zxing-cpp:
the paper is the judge, not the device's own bookkeeping. Every acknowledged
job must be on the paper exactly once, except the job in print at a spooler
kill (the device removes it at its next start on purpose, logging "REMV"):
which job that was is read from LastDoc.txt and the spool right after the
kill, while nothing runs that could change them. Afterwards one more job must
print normally.

Figures: jobs sent, acknowledged, printed, dropped by design, lost, duplicated
(and what the senders saw otherwise). Exit 0 only when none is lost, none is
duplicated and the device printed normally at the end.

Usage: /usr/bin/python3 bench/chaos/chaos.py [--duration 600] [--speed 20] [--seed N]
       [--bin build/bin] [--keep DIR]
"""

import argparse
import collections
import errno
import fcntl
import json
import multiprocessing
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BIN = os.path.normpath(os.path.join(HERE, "..", "..", "build", "bin"))

# The port grid of the tests (platform/kernel/testing/port_offset.cpp): a run
# takes an offset there under the same lock files, so it never meets a test.
TCP_PORTS = (9100, 3851, 3850, 3833, 8080, 9180)
UDP_PORTS = (3835, 3834)
FIRST_OFFSET = 1000
SPACING = 23


FAULTS = "kill,kill-in-print,lid,paper,jam,store-full,kill-full"


def port_free(kind, port):
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def reserve_port_offset():
    """An offset of the test grid, held (flock) while the returned file is open."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    slots = max(1, (low - 1 - max(TCP_PORTS) - FIRST_OFFSET) // SPACING + 1)
    first = os.getpid() % slots
    for i in range(slots):
        offset = FIRST_OFFSET + ((first + i) % slots) * SPACING
        path = os.path.join(tempfile.gettempdir(), "ploven-test-offset-%d" % offset)
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if all(port_free(socket.SOCK_STREAM, p + offset) for p in TCP_PORTS) and \
                all(port_free(socket.SOCK_DGRAM, p + offset) for p in UDP_PORTS):
            return offset, fd
        os.close(fd)
    raise SystemExit("no free port offset")


def job_bytes(job_id):
    """A small receipt: the id as text and as a Code 128 symbol."""
    data = job_id.encode("ascii")
    barcode = b"\x1b(B" + bytes([len(data) + 6, 0, 6, 0, 0, 0, 0, 0]) + data
    return b"CHAOS " + data + b"\r\n" + barcode + b"\r\n"


class Device:
    def __init__(self, bin_dir, speed, folder, offset):
        self.bin_dir = bin_dir
        self.folder = folder
        self.root = os.path.join(folder, "root")
        self.offset = offset
        self.port = 9100 + offset
        self.out = open(os.path.join(folder, "ploven-device.out"), "wb")
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "ploven-device"), "--root", self.root, "--port-offset", str(offset),
             "--speed", str(speed)], stdout=self.out, stderr=subprocess.STDOUT)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def flash(self, *parts):
        return self.path("objstore", "ResidentFlash", *parts)

    def read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def event_log(self):
        return self.read(self.path("objstore", "KSPOOLER.LOG")) or b""

    def log_lines(self, code):
        return [line for line in self.event_log().split(b"\n") if line.startswith(code)]

    def alive(self):
        return self.process.poll() is None

    def command(self, *args, check=True):
        r = subprocess.run([os.path.join(self.bin_dir, "ploven-device"), "--root", self.root, *args],
                           capture_output=True, timeout=60)
        if check and r.returncode != 0:
            raise RuntimeError("ploven-device %s: rc %d: %s" % (" ".join(args), r.returncode,
                                                                 r.stderr.decode(errors="replace")))
        return r

    def panel(self, *args):
        return self.command("panel", *args)

    def spooler_pids(self):
        """KSpooler processes of this root that are alive (not zombies)."""
        wanted = ("PLOVEN_ROOT=" + self.root).encode()
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if wanted not in f.read().split(b"\0"):
                        continue
                exe = os.path.basename(os.readlink("/proc/%s/exe" % entry))
                with open("/proc/%s/stat" % entry) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if exe.lower() == "kspooler.exe" and state != "Z":
                pids.append(int(entry))
        return pids

    def spool_in(self):
        try:
            return os.listdir(self.flash("KSPOOL", "IN"))
        except OSError:
            return []

    def markers(self):
        return [n for n in self.spool_in() if n.lower().endswith(".f")]

    def pieces(self):
        try:
            return sorted(n for n in os.listdir(self.path("paper")) if n.endswith(".png") and n[:6].isdigit())
        except OSError:
            return []

    def traces(self):
        """The job traces written so far (one per job the spooler finished)."""
        try:
            return sorted(n for n in os.listdir(self.path("paper", "trace")) if n.endswith(".json"))
        except OSError:
            return []

    def trace_id(self, name):
        """The id of the job a trace is of, or None."""
        try:
            with open(self.path("paper", "trace", name)) as f:
                steps = json.load(f).get("steps", [])
        except (OSError, ValueError):
            return None
        for step in steps:
            text = step.get("text") or ""
            if text.startswith("CHAOS "):
                return text[6:].strip()
        return None

    def device_path(self, path):
        """The host file of a device path such as "\\ResidentFlash\\KSPOOL\\IN\\12"."""
        parts = [p for p in path.replace("\\", "/").split("/") if p]
        here = self.path("objstore")
        for part in parts:
            try:
                names = os.listdir(here)
            except OSError:
                return None
            match = [n for n in names if n.lower() == part.lower()]
            if not match:
                return None
            here = os.path.join(here, match[0])
        return here

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def wait_for(condition, limit, step=0.05):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            if condition():
                return True
        except OSError:
            pass
        time.sleep(step)
    return False


class Journal:
    """What happened, in order, with the host time since the start."""

    def __init__(self, path, verbose):
        self.started = time.monotonic()
        self.file = open(path, "w")
        self.lock = threading.Lock()
        self.verbose = verbose

    def __call__(self, text):
        line = "%8.2f %s" % (time.monotonic() - self.started, text)
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()
            if self.verbose:
                print(line, flush=True)


def send_job(port, data, timeout):
    """'acked', 'reset', 'refused' or 'timeout' (sent, no close within the timeout)."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except ConnectionRefusedError:
        return "refused"
    except socket.timeout:
        return "refused"
    except OSError:
        return "refused"
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return "acked"
    except socket.timeout:
        return "timeout"
    except OSError as e:
        # A reset: the device did not store the job (or its spooler died).
        return "reset" if e.errno in (errno.ECONNRESET, errno.EPIPE, errno.ECONNABORTED) else "error"
    finally:
        s.close()


class Run:
    def __init__(self, args, device, journal):
        self.args = args
        self.device = device
        self.log = journal
        self.stop_sending = threading.Event()
        self.stop_chaos = threading.Event()
        self.lock = threading.Lock()
        self.outcomes = {}  # id -> outcome
        self.sent_at = {}
        self.kills = []  # {"at", "pid", "lastdoc", "number", "id"}
        self.faults = collections.Counter()
        self.failures = []

    # Senders ---------------------------------------------------------------

    def sender(self, index):
        rng = random.Random(self.args.seed * 1000 + index)
        seq = 0
        while not self.stop_sending.is_set():
            # Keep the waiting spool bounded: the run is about faults, not
            # about a backlog that outlives it by an hour.
            if len(self.device.markers()) >= self.args.backlog:
                time.sleep(0.1)
                continue
            seq += 1
            job_id = "S%d-%05d" % (index, seq)
            with self.lock:
                self.sent_at[job_id] = time.monotonic() - self.log.started
            outcome = send_job(self.device.port, job_bytes(job_id), self.args.ack_timeout)
            with self.lock:
                self.outcomes[job_id] = outcome
            if outcome != "acked":
                self.log("sender %d: %s %s" % (index, job_id, outcome))
            # Mostly a steady trickle, now and then a burst.
            if rng.random() < 0.05:
                continue
            time.sleep(rng.expovariate(1.0 / self.args.pause))

    # Faults ----------------------------------------------------------------

    def kill_spooler(self, in_print=False):
        """SIGKILL of the spooler; with in_print, at a moment a job is in print."""
        if in_print:
            # A job is in print while LastDoc.txt names it; on a full flash
            # that file cannot be written, so a document started in the
            # debug output counts too.
            lastdoc = self.device.flash("LastDoc.txt")
            debug = open(self.device.path("run", "debug.log"), "rb")
            debug.seek(0, os.SEEK_END)
            if not wait_for(lambda: os.path.exists(lastdoc) or b"DrvStartDoc" in debug.read(), 10, step=0.001):
                self.log("kill in print: no job went into print within 10 s")
            debug.close()
        pids = self.device.spooler_pids()
        if len(pids) != 1:
            self.log("kill: %d spooler processes (%s), none killed" % (len(pids), pids))
            if len(pids) > 1:
                self.failures.append("%d spooler processes at once: %s" % (len(pids), pids))
            return False
        pid = pids[0]
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            return False
        # Until the watchdog starts the next spooler nothing changes
        # LastDoc.txt or the spool: the job in print at the kill is read now.
        wait_for(lambda: pid not in self.device.spooler_pids(), 10, step=0.002)
        lastdoc = self.device.read(self.device.flash("LastDoc.txt"))
        kill = {"at": time.monotonic() - self.log.started, "wall": time.time(), "pid": pid, "lastdoc": None,
                "number": None, "id": None}
        if lastdoc:
            path = lastdoc.decode("cp1251", errors="replace").split()[0] if lastdoc.split() else ""
            kill["lastdoc"] = path
            kill["number"] = path.replace("\\", "/").rsplit("/", 1)[-1]
            job_file = self.device.device_path(path)
            content = self.device.read(job_file) if job_file else None
            if content and content.startswith(b"CHAOS "):
                kill["id"] = content[6:].split(b"\r", 1)[0].decode("ascii", errors="replace")
        # On a full flash LastDoc.txt cannot be written: the job in print is
        # then the one whose marker went before it printed (a job file
        # without a marker; so is one being stored, never acknowledged).
        kill["unmarked"] = []
        names = self.device.spool_in()
        lowered = {n.lower() for n in names}
        for name in names:
            if name.isdigit() and name + ".f" not in lowered:
                content = self.device.read(self.device.flash("KSPOOL", "IN", name)) or b""
                if content.startswith(b"CHAOS "):
                    kill["unmarked"].append(content[6:].split(b"\r", 1)[0].decode("ascii", errors="replace"))
        self.kills.append(kill)
        self.log("kill -9 KSpooler %d: in print %s (%s), unmarked job files %s"
                 % (pid, kill["lastdoc"], kill["id"], kill["unmarked"]))
        return True

    def wait_for_spooler(self, limit=120):
        if not wait_for(lambda: len(self.device.spooler_pids()) == 1, limit):
            self.failures.append("no spooler %d s after a kill" % limit)
            self.log("no spooler after %d s" % limit)
            return False
        return True

    def fault(self, name, on, off, hold):
        self.log("%s %s" % (name, " ".join(on)))
        self.device.panel(*on)
        self.faults[name] += 1
        self.stop_chaos.wait(hold)
        self.device.panel(*off)
        self.log("%s %s" % (name, " ".join(off)))

    def store_full(self, hold):
        switch = self.device.path("run", "store-full")
        self.log("store-full on")
        open(switch, "w").close()
        self.faults["store-full"] += 1
        self.stop_chaos.wait(hold)
        os.remove(switch)
        self.log("store-full off")

    def kill_on_full_flash(self, hold):
        """A spooler killed while a job prints on a full flash."""
        switch = self.device.path("run", "store-full")
        # Jobs wait behind an open lid, so that some print on the full flash.
        self.log("lid open (jobs wait), store-full on, lid closed, then a kill in print")
        self.device.panel("lid", "open")
        self.stop_chaos.wait(2)
        open(switch, "w").close()
        self.device.panel("lid", "closed")
        self.faults["store-full"] += 1
        # Killed right after a piece is cut: the job that made it is still
        # in print (its closing beeps and texts) and on the paper already.
        pieces = len(self.device.pieces())
        if not wait_for(lambda: len(self.device.pieces()) > pieces, 10, step=0.001):
            self.log("no piece of paper cut within 10 s")
        killed = self.kill_spooler()
        self.stop_chaos.wait(hold)
        os.remove(switch)
        self.log("store-full off")
        if killed:
            self.wait_for_spooler()

    def chaos(self):
        rng = random.Random(self.args.seed)
        # A job is in print only a small part of the time: half the kills wait
        # for one, so that the job the device drops on purpose is met often.
        allowed = set(self.args.faults.split(","))
        actions = [a for a in ["kill"] * 2 + ["kill-in-print"] * 2 + ["lid", "paper", "jam", "store-full",
                                                                        "kill-full"] if a in allowed]
        # Every kind at least once, early, then at random.
        plan = [a for a in ["kill", "lid", "kill-in-print", "paper", "jam", "store-full", "kill-full"]
                if a in allowed]
        rng.shuffle(plan)
        if not actions:
            return
        try:
            while not self.stop_chaos.wait(rng.uniform(self.args.gap / 2, self.args.gap * 1.5)):
                action = plan.pop(0) if plan else rng.choice(actions)
                if action in ("kill", "kill-in-print"):
                    if self.kill_spooler(in_print=action == "kill-in-print"):
                        self.wait_for_spooler()
                elif action == "lid":
                    self.fault("lid", ["lid", "open"], ["lid", "closed"], rng.uniform(0.5, 4))
                elif action == "paper":
                    self.fault("paper", ["paper-out", "on"], ["paper-out", "off"], rng.uniform(0.5, 4))
                elif action == "jam":
                    self.fault("jam", ["jam", "on"], ["jam", "off"], rng.uniform(1, 5))
                elif action == "store-full":
                    self.store_full(rng.uniform(0.3, 3))
                elif action == "kill-full":
                    self.kill_on_full_flash(rng.uniform(0.3, 2))
        except Exception as e:  # the run goes on; the figures say what happened
            self.failures.append("chaos: %r" % e)
            self.log("chaos thread failed: %r" % e)

    def clear_faults(self):
        for args in (["lid", "closed"], ["paper-out", "off"], ["jam", "off"]):
            self.device.panel(*args)
        try:
            os.remove(self.device.path("run", "store-full"))
        except OSError:
            pass


def handed_over_at_kills(device, kills, read):
    """Ids of the jobs the spooler had finished (their traces written) but
    whose paper had not come out when it was killed. The paper comes out in
    the order the jobs were finished, so those are the jobs finished after
    the last one whose piece was cut before the kill. They are still in the
    mechanism's queue, which the next spooler's open of the printer port
    resets."""
    finished = {}  # id -> when its trace was written
    for name in device.traces():
        job_id = device.trace_id(name)
        if job_id:
            try:
                finished[job_id] = os.path.getmtime(device.path("paper", "trace", name))
            except OSError:
                pass
    cut = []  # (when, ids) of each piece
    for path, ids, _ in read:
        if ids and os.path.basename(path) != "roll.png":
            cut.append((os.path.getmtime(path), ids))
    ids = set()
    for kill in kills:
        out = [finished[i] for when, on in cut if when <= kill["wall"] for i in on if i in finished]
        last_out = max(out) if out else 0
        here = {i for i, when in finished.items() if last_out < when <= kill["wall"]}
        kill["in_mechanism"] = sorted(here)
        ids |= here
    return ids


def read_piece(path):
    """The ids of the symbols on one piece of paper."""
    import zxingcpp  # Debian's python3-zxing-cpp
    from PIL import Image
    try:
        image = Image.open(path)
        image.load()
    except OSError as e:
        return path, None, str(e)
    import numpy
    pixels = numpy.array(image.convert("L"))
    results = zxingcpp.read_barcodes(pixels, formats=zxingcpp.BarcodeFormat.Code128, try_rotate=False)
    return path, sorted(r.text for r in results), None


def read_paper(paths, workers):
    with multiprocessing.Pool(workers) as pool:
        return pool.map(read_piece, paths, chunksize=16)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=DEFAULT_BIN)
    parser.add_argument("--duration", type=float, default=600, help="seconds of chaos (default 600)")
    parser.add_argument("--speed", type=float, default=20)
    parser.add_argument("--senders", type=int, default=4)
    parser.add_argument("--pause", type=float, default=0.4, help="mean pause of a sender between jobs (s)")
    parser.add_argument("--gap", type=float, default=8, help="mean time between two faults (s)")
    parser.add_argument("--backlog", type=int, default=150, help="senders wait while the spool holds this many")
    parser.add_argument("--ack-timeout", type=float, default=60)
    parser.add_argument("--faults", default=FAULTS,
                        help="the kinds of fault, comma-separated (default: all of %s)" % FAULTS)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", metavar="DIR", help="keep the device root and the journal in DIR")
    parser.add_argument("--verbose", action="store_true", help="the journal on the terminal too")
    args = parser.parse_args()
    unknown = set(args.faults.split(",")) - set(FAULTS.split(",")) - {""}
    if unknown:
        parser.error("unknown faults: %s (known: %s)" % (", ".join(sorted(unknown)), FAULTS))
    if args.seed is None:
        args.seed = random.randrange(1 << 30)

    if args.keep:
        folder = os.path.abspath(args.keep)
        if os.path.exists(folder) and os.listdir(folder):
            raise SystemExit("--keep %s: not an empty folder" % folder)
        os.makedirs(folder, exist_ok=True)
    else:
        folder = tempfile.mkdtemp(prefix="ploven-chaos-")
    offset, offset_lock = reserve_port_offset()
    journal = Journal(os.path.join(folder, "journal.txt"), args.verbose)
    print("chaos run: seed %d, %g s at --speed %g, port offset %d, folder %s"
          % (args.seed, args.duration, args.speed, offset, folder), flush=True)
    device = Device(args.bin, args.speed, folder, offset)
    run = Run(args, device, journal)
    ok = False
    try:
        if not wait_for(lambda: b"STRT " in device.event_log() and len(device.spooler_pids()) == 1, 120):
            raise SystemExit("the device did not start")
        journal("device started")

        threads = [threading.Thread(target=run.sender, args=(i + 1,)) for i in range(args.senders)]
        chaos = threading.Thread(target=run.chaos)
        for t in threads:
            t.start()
        chaos.start()
        started = time.monotonic()
        while time.monotonic() - started < args.duration and device.alive():
            time.sleep(0.5)
        run.stop_chaos.set()
        chaos.join()
        run.stop_sending.set()
        for t in threads:
            t.join()
        journal("senders stopped")
        run.clear_faults()
        if not device.alive():
            run.failures.append("ploven-device ended during the run (rc %s)" % device.process.returncode)
        if not run.wait_for_spooler():
            raise SystemExit("no spooler at the end")

        # The spool drains; the paper left on the roll is cut off.
        drained = wait_for(lambda: not device.spool_in() and device.read(device.flash("LastDoc.txt")) is None,
                           max(300, args.backlog * 4))
        if not drained:
            run.failures.append("the spool did not drain: %d files left" % len(device.spool_in()))
        journal("spool drained" if drained else "spool not drained: %s" % sorted(device.spool_in())[:10])

        # The device prints normally afterwards: one more job, on paper.
        pieces_before = set(device.pieces())
        final_id = "FINAL-%d" % args.seed
        final = send_job(device.port, job_bytes(final_id), 60)
        final_printed = final == "acked" and wait_for(
            lambda: len(set(device.pieces()) - pieces_before) >= 1 and not device.spool_in(), 120)
        time.sleep(1)
        device.panel("paper")
        roll = device.path("paper", "roll.png")
        pieces = [device.path("paper", n) for n in device.pieces()]
        paths = pieces + ([roll] if os.path.exists(roll) else [])
        journal("reading %d pieces of paper" % len(paths))
        read = read_paper(paths, max(1, min(8, (os.cpu_count() or 2) // 2)))

        seen = collections.Counter()
        blank = 0
        unreadable = []
        for path, ids, error in read:
            if error:
                unreadable.append((os.path.basename(path), error))
                continue
            if not ids:
                blank += 1
            seen.update(ids)
        final_ok = final_printed and seen[final_id] == 1
        journal("final job %s: %s, on paper %d times" % (final_id, final, seen[final_id]))

        outcomes = collections.Counter(run.outcomes.values())
        acked = {i for i, o in run.outcomes.items() if o == "acked"}
        in_print = {k["id"] for k in run.kills if k["id"]} | {i for k in run.kills for i in k["unmarked"]}
        in_mechanism = handed_over_at_kills(device, run.kills, read)
        printed = {i for i in acked if seen[i] >= 1}
        dropped = {i for i in acked - printed if i in in_print or i in in_mechanism}
        lost = sorted(acked - printed - dropped)
        duplicated = sorted(i for i, n in seen.items() if n > 1)
        unacked_printed = sorted(i for i, o in run.outcomes.items() if o != "acked" and seen[i] >= 1)
        unknown = sorted(i for i in seen if i not in run.outcomes and i != final_id)
        removed = len(device.log_lines(b"REMV"))
        not_stored = sum(1 for line in device.log_lines(b"ERR ") if b"not stored" in line)

        print()
        print("duration %.0f s at --speed %g, seed %d, %d senders" % (args.duration, args.speed, args.seed,
                                                                     args.senders))
        print("faults: %d spooler kills (%d with a job in print), %s" % (
            len(run.kills), len(in_print),
            ", ".join("%s %d" % kv for kv in sorted(run.faults.items())) or "none"))
        print("jobs sent:              %d" % len(run.outcomes))
        print("  acknowledged:         %d" % len(acked))
        for kind in ("reset", "refused", "timeout", "error"):
            if outcomes[kind]:
                print("  not acknowledged, %-8s %d" % (kind + ":", outcomes[kind]))
        print("printed (acknowledged): %d" % len(printed))
        print("dropped by design:      %d (%d in print at a kill, %d finished by the spooler but still in the "
              "mechanism, whose queue the next spooler's open resets; %d jobs in print at a kill were on the "
              "paper anyway)" % (len(dropped), len(dropped & in_print), len(dropped - in_print),
                                 len(in_print & printed)))
        print("lost:                   %d%s" % (len(lost), (" " + " ".join(lost[:20])) if lost else ""))
        print("duplicated:             %d%s" % (len(duplicated), (" " + " ".join(duplicated[:20])) if duplicated
                                                 else ""))
        print("printed, not acknowledged: %d (the sender saw an error: a client would send it again)"
              % len(unacked_printed))
        print("pieces of paper: %d (%d without a symbol), unreadable files: %d, unknown ids: %d"
              % (len(paths), blank, len(unreadable), len(unknown)))
        print("event log: %d REMV, %d 'not stored'" % (removed, not_stored))
        print("device prints normally afterwards: %s" % ("yes" if final_ok else "NO (%s)" % final))
        for f in run.failures:
            print("failure: %s" % f)

        with open(os.path.join(folder, "result.json"), "w") as f:
            json.dump({"seed": args.seed, "duration": args.duration, "speed": args.speed,
                       "sent": len(run.outcomes), "acked": len(acked), "outcomes": outcomes,
                       "printed": len(printed), "dropped": sorted(dropped), "lost": lost,
                       "duplicated": duplicated, "unacked_printed": unacked_printed, "kills": run.kills,
                       "faults": run.faults, "failures": run.failures, "final_ok": final_ok}, f, indent=1)
        ok = not lost and not duplicated and final_ok and not run.failures and not unknown
        print("result: %s" % ("PASS" if ok else "FAIL"))
        if not ok or args.keep:
            print("journal and device root kept in %s" % folder)
        return 0 if ok else 1
    finally:
        device.stop()
        os.close(offset_lock)
        if ok and not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

"""Shared helpers of the boot measurements: boot a device on a temporary
root, find its processes, stop it."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BIN = os.path.normpath(os.path.join(HERE, "..", "..", "build", "bin"))
START_TEXT = b"PLOVEN-600   Ver.1.50"


class Device:
    def __init__(self, bin_dir, port_offset, root=None):
        self.bin_dir = bin_dir
        self.port_offset = port_offset
        self.folder = tempfile.mkdtemp(prefix="ploven-bench-")
        self.root = root or os.path.join(self.folder, "root")
        self.process = None

    def start(self):
        # The event log is RAM: it went with the power. Removing it here keeps
        # the last boot's start line from being taken for this one's.
        try:
            os.remove(os.path.join(self.root, "objstore", "KSPOOLER.LOG"))
        except OSError:
            pass
        program = os.path.join(self.bin_dir, "ploven-device")
        self.out = open(os.path.join(self.folder, "ploven-device.out"), "wb")
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            [program, "--root", self.root, "--port-offset", str(self.port_offset)],
            stdout=self.out, stderr=subprocess.STDOUT)

    def starts(self):
        """Number of spooler start lines in the event log."""
        try:
            with open(os.path.join(self.root, "objstore", "KSPOOLER.LOG"), "rb") as f:
                return sum(1 for line in f if line.startswith(b"STRT ") and START_TEXT in line)
        except OSError:
            return 0

    def wait_for_start(self, count=1, limit=60.0, poll=0.005):
        """Seconds from start() to the count-th start line, or None."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.starts() >= count:
                return time.monotonic() - self.started
            if self.process.poll() is not None:
                return None
            time.sleep(poll)
        return None

    def pids(self):
        """ploven-device and every process carrying this root."""
        wanted = ("PLOVEN_ROOT=" + self.root).encode()
        found = [self.process.pid] if self.process and self.process.poll() is None else []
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

    def stop(self, limit=60.0):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(limit)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def cpu_seconds(pid):
    """User plus system time of a process, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    """(PSS, RSS) of a process in KiB."""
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
        return "?"


def check_built(bin_dir):
    missing = [p for p in ("ploven-device", "wd_k", "KSpooler")
               if not os.access(os.path.join(bin_dir, p), os.X_OK)]
    if missing:
        raise SystemExit("not built yet in %s: %s" % (bin_dir, ", ".join(missing)))

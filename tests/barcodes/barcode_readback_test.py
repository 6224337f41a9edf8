#!/usr/bin/python3
"""Every barcode the device prints, read back from the paper by independent
readers: zxing-cpp (Debian's python3-zxing-cpp) for all of them and dmtxread
(dmtx-utils) for Data Matrix as well.

Each job is printed by ploven-render, which gives the paper of a running
device pixel for pixel. The symbols of a job stand one below the other with
white rows between them; the paper is cut at those rows and each piece must
hold exactly one symbol that reads back to its data.

One job with every symbology is also printed by a running device
(ploven-device, over its raw print port): its paper has the same ink, dot
for dot, as ploven-render's, and reads back the same. (The grey of a dot
follows the host's timing of the burn; the ink does not.)

    barcode_readback_test.py PLOVEN-RENDER EXAMPLES-DIR
"""
import fcntl
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np
import zxingcpp
from PIL import Image

EAN13, EAN8, CODE39, CODE128, PDF417, DATAMATRIX = 0, 1, 5, 6, 0x29, 0x2A
FORMATS = {
    EAN13: zxingcpp.BarcodeFormat.EAN13,
    EAN8: zxingcpp.BarcodeFormat.EAN8,
    CODE39: zxingcpp.BarcodeFormat.Code39,
    CODE128: zxingcpp.BarcodeFormat.Code128,
    PDF417: zxingcpp.BarcodeFormat.PDF417,
    DATAMATRIX: zxingcpp.BarcodeFormat.DataMatrix,
}
CODE_A, CODE_B, CODE_C = b"\xc9", b"\xc8", b"\xc7"


def barcode(k, data, m=0, s=0):
    n = 6 + len(data)
    return b"\x1b(B" + bytes([n & 0xFF, n >> 8, k, m, s, 0, 0, 0]) + data


def binary(n, seed):
    r = random.Random(seed)
    return bytes(r.randrange(1, 256) for _ in range(n))


# (type, data, m, s, what the reader must give back)
LINEAR = [
    (EAN13, b"590123412345", 0, 0, b"5901234123457"),
    (EAN13, b"4006381333931", 0, 0, b"4006381333931"),  # the given check digit is right
    (EAN13, b"0000000000000", 0, 0, b"0000000000000"),
    (EAN13, b"9780201379624", 0, 0, b"9780201379624"),
    (EAN8, b"9638507", 0, 0, b"96385074"),
    (EAN8, b"5512345", 0, 0, b"55123457"),
    (CODE39, b"abc", 0, 0, b"ABC"),                      # letters, upper-cased
    (CODE39, b"0123456789", 0, 0, b"0123456789"),        # digits
    (CODE39, b"PLU-42 $5.50/KG", 0, 0, b"PLU-42 $5.50/KG"),  # mixed
    (CODE128, b"ABCDEFGHIJ", 0, 0, b"ABCDEFGHIJ"),       # letters, code set A
    (CODE128, b"0123456789", 0, 0, b"0123456789"),       # digits in A
    (CODE128, b"Order#42/b", 0, 0, b"Order#42/b"),       # mixed: B put in for the lower case
    (CODE128, CODE_C + b"12345678901234", 0, 0, b"12345678901234"),   # code set C
    (CODE128, b"INV" + CODE_C + b"202612" + CODE_B + b"x1", 0, 0, b"INV202612x1"),  # A, C, B
    (CODE128, CODE_C + b"1234" + CODE_A + b"AB" + CODE_B + b"cd", 0, 0, b"1234ABcd"),  # C, A, B
    (CODE128, CODE_C + b"12345", 0, 0, b"12345"),        # the odd digit goes on in B
    (CODE128, b"lower" + CODE_C + b"00", 0, 0, b"lower00"),
    (CODE128, b"AAA", 0, 0, b"AAA"),                     # check value 95: the character 0xC3
    (CODE128, b"TAB\tLF\x0aX", 0, 0, b"TAB\tLF\nX"),    # set A's control characters
]

DATA_MATRIX = [(DATAMATRIX, data, m, 0, data)
               for m in (1, 2, 3, 4)
               for data in (b"123456", b"PLOVEN-600 receipt 0042 m=%d" % m, binary(40, m))]
DATA_MATRIX.append((DATAMATRIX, b"x" * 300, 1, 0, b"x" * 300))

PDF = [(PDF417, b"PLOVEN w=%d v=%d" % (w, v), w, v, b"PLOVEN w=%d v=%d" % (w, v))
       for w in range(1, 9) for v in range(1, 5)]
PDF += [(PDF417, data, 0, 0, data) for data in
        (b"12345678901234567890123456789012", binary(300, 7), bytes(range(1, 256)),
         b"Mixed 1234567890123 text \xfc\xe4 and bytes")]

JOBS = {"linear": LINEAR, "datamatrix": DATA_MATRIX, "pdf417": PDF}


def job_of(name, symbols):
    # A line of text first: the line feeds between the symbols move on by
    # the height of the last line of text.
    job = name.encode() + b"\r\n\r\n"
    for k, data, m, s, _ in symbols:
        job += barcode(k, data, m, s) + b"\r\n\r\n"
    return job


def render(renderer, job, folder, name):
    path = os.path.join(folder, name + ".prn")
    with open(path, "wb") as f:
        f.write(job)
    png = os.path.join(folder, name + ".png")
    subprocess.run([renderer, path, png], check=True, stdout=subprocess.DEVNULL, timeout=120)
    return np.array(Image.open(png).convert("L"))


def pieces(paper, gap=16):
    """The stretches of rows with ink, cut where `gap` or more white rows are."""
    ink = (paper < 128).any(axis=1)
    found, start, white, end = [], None, 0, 0
    for y, dark in enumerate(ink):
        if dark:
            if start is None:
                start = y
            white, end = 0, y + 1
        elif start is not None:
            white += 1
            if white >= gap:
                found.append((start, end))
                start = None
    if start is not None:
        found.append((start, end))
    return found


def dmtxread(piece, folder):
    path = os.path.join(folder, "piece.png")
    Image.fromarray(piece).save(path)
    done = subprocess.run(["dmtxread", "-N1", "-m", "20000", path], capture_output=True, timeout=60)
    return done.stdout


def check(name, paper, symbols, folder):
    failures = []
    # The first piece is the job's line of text; the closing logo may follow
    # the symbols.
    found = pieces(paper)[1:]
    if len(found) < len(symbols):
        return [f"{name}: {len(found)} pieces of paper with ink for {len(symbols)} symbols"]
    for (top, bottom), (k, data, m, s, want) in zip(found, symbols):
        if k is None:  # a line of text after the symbols
            continue
        piece = np.pad(paper[top:bottom], 24, constant_values=255)
        label = f"{name}: k={k:#x} m={m} s={s} {(data or want)[:24]!r}"
        results = zxingcpp.read_barcodes(piece, formats=FORMATS[k], try_rotate=False)
        if len(results) != 1:
            failures.append(f"{label}: zxing found {len(results)} symbols")
            continue
        got = results[0].bytes if k in (PDF417, DATAMATRIX) else results[0].text.encode("latin-1")
        if got != want:
            failures.append(f"{label}: zxing read {got[:40]!r}, want {want[:40]!r}")
        if k == DATAMATRIX:
            got = dmtxread(piece, folder)
            if got != want:
                failures.append(f"{label}: dmtxread read {got[:40]!r}, want {want[:40]!r}")
    return failures


# The example jobs of the README: what each must read back to, in order.
EXAMPLES = {
    "ean13.prn": [(EAN13, None, 0, 0, b"5901234123457"), (EAN13, None, 0, 0, b"4006381333931")],
    "ean8.prn": [(EAN8, None, 0, 0, b"96385074")],
    "code39.prn": [(CODE39, None, 0, 0, b"PLU-42 $5.50/KG")],
    "code128.prn": [(CODE128, None, 0, 0, b"Order#42/b"), (CODE128, None, 0, 0, b"INV202612x1")],
    "datamatrix.prn": [(DATAMATRIX, None, 3, 0, b"https://ploven.example/r/0042"), (None, None, 0, 0, None)],
    "pdf417.prn": [(PDF417, None, 0, 0, b"PLOVEN-600 receipt 0042, total 12.50 EUR"), (None, None, 0, 0, None)],
}


# --- A running device ------------------------------------------------------

BASE_TCP = (9100, 3851, 8080, 9180)
BASE_UDP = (3835, 3834)


def port_free(kind, port):
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def reserve_offset():
    """A port offset no other test holds (the lock files of the C++ tests'
    running device: offsets 1000 + 23 k) whose ports are free."""
    for i in range(200):
        offset = 1000 + ((os.getpid() + i) % 200) * 23
        fd = os.open(os.path.join(tempfile.gettempdir(), f"ploven-test-offset-{offset}"), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if all(port_free(socket.SOCK_STREAM, p + offset) for p in BASE_TCP) and \
                all(port_free(socket.SOCK_DGRAM, p + offset) for p in BASE_UDP):
            return offset, fd
        os.close(fd)
    raise RuntimeError("no free port offset")


def print_on_device(device_program, job, folder):
    """Boots a device, sends the job to its raw print port, waits for the cut
    piece and shuts the device down; returns the first piece's paper."""
    offset, lock = reserve_offset()
    root = os.path.join(folder, "device-root")
    device = subprocess.Popen([device_program, "--root", root, "--port-offset", str(offset)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                with socket.create_connection(("127.0.0.1", 9100 + offset), timeout=2) as s:
                    s.sendall(job)
                    s.shutdown(socket.SHUT_WR)
                    while s.recv(1024):
                        pass
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        paper = os.path.join(root, "paper")
        while time.monotonic() < deadline + 60:
            pieces_done = sorted(f for f in os.listdir(paper) if f.endswith("-full-cut.png")) \
                if os.path.isdir(paper) else []
            if pieces_done:
                time.sleep(0.5)  # written whole: the device writes a temporary file first
                return np.array(Image.open(os.path.join(paper, pieces_done[0])).convert("L"))
            time.sleep(0.2)
        raise RuntimeError("the device printed no piece of paper")
    finally:
        device.send_signal(signal.SIGINT)
        try:
            device.wait(timeout=30)
        except subprocess.TimeoutExpired:
            device.kill()
        os.close(lock)


DEVICE_JOB = [(EAN13, b"590123412345", 0, 0, b"5901234123457"), (EAN8, b"9638507", 0, 0, b"96385074"),
              (CODE39, b"abc-1", 0, 0, b"ABC-1"), (CODE128, b"Ab" + CODE_C + b"1234", 0, 0, b"Ab1234"),
              (PDF417, b"PDF417 on a running device", 2, 2, b"PDF417 on a running device"),
              (DATAMATRIX, b"Data Matrix on a running device", 2, 0, b"Data Matrix on a running device")]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    renderer, examples = argv[1], argv[2]
    device_program = os.path.join(os.path.dirname(renderer), "ploven-device")
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, symbols in JOBS.items():
            failures += check(name, render(renderer, job_of(name, symbols), folder, name), symbols, folder)
        for name, symbols in EXAMPLES.items():
            with open(os.path.join(examples, name), "rb") as f:
                failures += check(name, render(renderer, f.read(), folder, "example"), symbols, folder)
        job = job_of("device", DEVICE_JOB)
        rendered = render(renderer, job, folder, "device")
        printed = print_on_device(device_program, job, folder)
        failures += check("running device", printed, DEVICE_JOB, folder)
        if printed.shape != rendered.shape or not ((printed < 128) == (rendered < 128)).all():
            failures.append(f"running device: paper {printed.shape} differs from ploven-render's {rendered.shape}")
    for f in failures:
        print("FAIL", f)
    total = sum(len(s) for s in JOBS.values()) + sum(1 for s in EXAMPLES.values() for k, *_ in s if k is not None) + \
        len(DEVICE_JOB)
    print(f"{total - len(failures)} of {total} symbols read back" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Draws the logos of the device template: one-bit BMP files, 576 dots wide.

    tools/logos/make_logos.py [FOLDER]   (default: the template's LOGOs folder)

LOGO1_shop.bmp    a shop name in block letters
LOGO2_emblem.bmp  a ring with a five-pointed star
LOGO3_test.bmp    a full-width test pattern: frame, dot ruler, stripes of 1-8 dots,
                  checkerboards, grey steps and a diagonal
blank.bmp         576 x 8 white (the logo of LOGO = 0 or 1)

The files are plain Windows bitmaps (40-byte header, colour table black then
white, rows bottom-up), the form the device takes for its own logos.
"""
import math
import os
import struct
import sys

WIDTH = 576

# A 5 x 7 block font: one string of five characters per row, "#" is ink.
FONT = {
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "C": [" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "],
    "D": ["#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "F": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "],
    "H": ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "I": [" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "K": ["#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "P": ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    "U": ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "W": ["#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"],
    "Y": ["#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "],
    "!": ["  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "],
    "-": ["     ", "     ", "     ", " ### ", "     ", "     ", "     "],
    " ": ["     "] * 7,
}


class Picture:
    def __init__(self, height):
        self.height = height
        self.ink = [[False] * WIDTH for _ in range(height)]

    def dot(self, x, y):
        if 0 <= x < WIDTH and 0 <= y < self.height:
            self.ink[y][x] = True

    def box(self, left, top, right, bottom):
        for y in range(top, bottom):
            for x in range(left, right):
                self.dot(x, y)

    def text(self, words, top, scale):
        advance = 6 * scale
        left = (WIDTH - (len(words) * advance - scale)) // 2
        for k, letter in enumerate(words):
            for row, line in enumerate(FONT[letter]):
                for column, cell in enumerate(line):
                    if cell == "#":
                        x = left + k * advance + column * scale
                        self.box(x, top + row * scale, x + scale, top + (row + 1) * scale)

    def write(self, path):
        pitch = (WIDTH + 31) // 32 * 4
        rows = []
        for y in reversed(range(self.height)):  # bottom-up
            row = bytearray(b"\xff" * pitch)
            for x in range(WIDTH):
                if self.ink[y][x]:
                    row[x // 8] &= ~(0x80 >> (x % 8)) & 0xFF
            rows.append(bytes(row))
        data = b"".join(rows)
        offset = 14 + 40 + 8
        header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
        info = struct.pack("<IiiHHIIiiII", 40, WIDTH, self.height, 1, 1, 0, len(data), 2835, 2835, 2, 2)
        colours = b"\x00\x00\x00\x00\xff\xff\xff\x00"
        with open(path, "wb") as out:
            out.write(header + info + colours + data)


def shop():
    p = Picture(120)
    p.box(40, 4, WIDTH - 40, 8)
    p.text("CORNER SHOP", 20, 6)
    p.text("FRESH BREAD - COFFEE", 72, 3)
    p.box(40, 108, WIDTH - 40, 112)
    return p


def emblem():
    size = 200
    p = Picture(size)
    cx, cy = WIDTH / 2, size / 2
    outer, inner = 96, 84
    # The star's five points and five inner corners, top point up.
    corners = []
    for k in range(10):
        radius = 74 if k % 2 == 0 else 30
        angle = -math.pi / 2 + k * math.pi / 5
        corners.append((cx + radius * math.cos(angle), cy + radius * math.sin(angle)))

    def in_star(x, y):
        inside = False
        for k in range(10):
            (x1, y1), (x2, y2) = corners[k], corners[(k + 1) % 10]
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                inside = not inside
        return inside

    for y in range(size):
        for x in range(WIDTH):
            px, py = x + 0.5, y + 0.5
            r = math.hypot(px - cx, py - cy)
            if inner <= r <= outer or in_star(px, py):
                p.dot(x, y)
    return p


def test_pattern():
    height = 240
    p = Picture(height)
    # Frame, 2 dots wide.
    p.box(0, 0, WIDTH, 2)
    p.box(0, height - 2, WIDTH, height)
    p.box(0, 0, 2, height)
    p.box(WIDTH - 2, 0, WIDTH, height)
    # Dot ruler: a tick every 8 dots, longer every 64.
    for x in range(0, WIDTH, 8):
        p.box(x, 4, x + 1, 20 if x % 64 == 0 else 10)
    # Vertical stripes of 1, 2, 4 and 8 dots, each band a quarter of the width.
    for band, stripe in enumerate((1, 2, 4, 8)):
        for x in range(band * 144, band * 144 + 144):
            if (x // stripe) % 2 == 0:
                p.box(x, 26, x + 1, 70)
    # Checkerboards of 1, 2, 4 and 8 dots.
    for band, cell in enumerate((1, 2, 4, 8)):
        for y in range(76, 120):
            for x in range(band * 144, band * 144 + 144):
                if ((x // cell) + (y // cell)) % 2 == 0:
                    p.dot(x, y)
    # Eight grey steps by an ordered 4 x 4 pattern, 0/16 to 16/16 ink.
    order = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]
    for step in range(9):
        left, right = step * WIDTH // 9, (step + 1) * WIDTH // 9
        level = step * 2
        for y in range(126, 170):
            for x in range(left, right):
                if order[y % 4][x % 4] < level:
                    p.dot(x, y)
    # A diagonal across the rest, and horizontal lines of 1 to 4 rows.
    for x in range(WIDTH):
        p.dot(x, 176 + x * 56 // WIDTH)
    top = 176
    for thickness in (1, 2, 3, 4):
        p.box(8, top, 200, top + thickness)
        top += thickness + 6
    return p


def blank():
    return Picture(8)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "device", "template", "objstore", "ResidentFlash", "WWW", "LOGOs")
    folder = sys.argv[1] if len(sys.argv) > 1 else default
    os.makedirs(folder, exist_ok=True)
    for name, make in (("LOGO1_shop.bmp", shop), ("LOGO2_emblem.bmp", emblem), ("LOGO3_test.bmp", test_pattern),
                       ("blank.bmp", blank)):
        make().write(os.path.join(folder, name))
        print(os.path.join(folder, name))


if __name__ == "__main__":
    main()

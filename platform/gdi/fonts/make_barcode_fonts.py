#!/usr/bin/python3
"""Makes the printer's three barcode fonts: EAN, Code 39 and Code 128.

The barcode command prints the linear symbologies as text: it prepares a
string of one character per symbol element group and draws it in the font of
its symbology, 90 dots high. The device's flash carries the fonts as
\\ResidentFlash\\FONTS\\v200011_.ttf (EAN), v100009_.ttf (Code 39) and
"PrecisionID C128 14 DEMO.ttf" (Code 128); the face names the command asks
for reach these families through the GDI's substitution table.

Geometry. The em is 900 units and the cell (ascent 900, descent 0, no line
gap) is the em, so a font asked for 90 dots high draws 10 units per dot.
Every edge lies on a multiple of 10 units: every bar and space is a whole
number of dots. The ink stays in the top 72 rows of the cell, the rows a
line feed after the barcode moves on (1.2 x 90 / 576 inch at 384 rows per
inch), so the next line never overlaps it.

Module widths:
- EAN: 3 dots (0.375 mm at 8 dots per mm, 114 % of the nominal 0.33 mm and
  within the 80-200 % that shop scanners are built for; 2 dots would be 76 %,
  below it). An EAN-13 with its quiet zones is 339 dots of the 576.
- Code 39 and Code 128: 2 dots (0.25 mm). One dot is below what a thermal
  head holds reliably (a burnt dot spreads); 2 dots keep 21 Code 128 symbols
  on the line. Code 39's wide elements are 5 dots (2.5 : 1, inside the
  standard's 2 : 1 to 3 : 1).

Quiet zones: the EAN-13 leading-digit character is 11 modules wide (the left
quiet zone, its digit printed in it); Code 128's start characters carry 10
modules of white before the bars and the stop character 10 after them. Code
39's "!" is both start and stop, so its quiet zones are the white paper on
both sides of the centred symbol.

    make_barcode_fonts.py DIGITS.ttf OUTPUT_DIR
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

EM = 900
DOT = 10  # units per dot at 90 dots high

# --- Symbol tables -----------------------------------------------------------

# EAN: the left-hand odd-parity (set A) patterns; set C is their complement
# and set B set C reversed.
EAN_A = ["0001101", "0011001", "0010011", "0111101", "0100011",
         "0110001", "0101111", "0111011", "0110111", "0001011"]

# Code 39: bar, space, bar, space, bar, space, bar, space, bar; 1 is wide.
CODE39 = {
    "0": "000110100", "1": "100100001", "2": "001100001", "3": "101100000",
    "4": "000110001", "5": "100110000", "6": "001110000", "7": "000100101",
    "8": "100100100", "9": "001100100", "A": "100001001", "B": "001001001",
    "C": "101001000", "D": "000011001", "E": "100011000", "F": "001011000",
    "G": "000001101", "H": "100001100", "I": "001001100", "J": "000011100",
    "K": "100000011", "L": "001000011", "M": "101000010", "N": "000010011",
    "O": "100010010", "P": "001010010", "Q": "000000111", "R": "100000110",
    "S": "001000110", "T": "000010110", "U": "110000001", "V": "011000001",
    "W": "111000000", "X": "010010001", "Y": "110010000", "Z": "011010000",
    "-": "010000101", ".": "110000100", " ": "011000100", "$": "010101000",
    "/": "010100010", "+": "010001010", "%": "000101010",
    "!": "010010100",  # start/stop (the standard's "*")
}

# Code 128: the element widths of the values 0-106 (bar first; 106 is the
# stop with its final bar).
CODE128 = (
    "212222 222122 222221 121223 121322 131222 122213 122312 132212 221213 "
    "221312 231212 112232 122132 122231 113222 123122 123221 223211 221132 "
    "221231 213212 223112 312131 311222 321122 321221 312212 322112 322211 "
    "212123 212321 232121 111323 131123 131321 112313 132113 132311 211313 "
    "231113 231311 112133 112331 132131 113123 113321 133121 313121 211331 "
    "231131 213113 213311 213131 311123 311321 331121 312113 312311 332111 "
    "314111 221411 431111 111224 111422 121124 121421 141122 141221 112214 "
    "112412 122114 122411 142112 142211 241211 221114 413111 241112 134111 "
    "111242 121142 121241 114212 124112 124211 411212 421112 421211 212141 "
    "214121 412121 111143 111341 131141 114113 114311 411113 411311 113141 "
    "114131 311141 411131 211412 211214 211232 2331112").split()
START_A, START_B, START_C, STOP = 103, 104, 105, 106


def code128_characters():
    """The characters of each value, as the check-character rule writes them
    and the job's bytes reach the font (the device's ANSI code page, 1251)."""
    chars = {}
    for value in range(107):
        if value <= 94:
            chars.setdefault(value, []).append(chr(value + 32))
        else:
            byte = value + 100  # 0xC3-0xCE
            chars.setdefault(value, []).append(bytes([byte]).decode("cp1251"))
    # Set A's control characters 0x01-0x1F are the values 65-95.
    for byte in range(0x01, 0x20):
        chars[byte + 64].append(chr(byte))
    return chars


# --- Glyph drawing -------------------------------------------------------------

def rows_to_units(top_row, bottom_row):
    """Units (yMin, yMax) of image rows [top_row, bottom_row) of the cell."""
    return EM - bottom_row * DOT, EM - top_row * DOT


class Glyph:
    def __init__(self, advance_dots):
        self.advance = advance_dots * DOT
        self.pen = TTGlyphPen(None)
        self.empty = True

    def bar(self, left_dot, width_dots, top_row, bottom_row):
        y0, y1 = rows_to_units(top_row, bottom_row)
        x0, x1 = left_dot * DOT, (left_dot + width_dots) * DOT
        p = self.pen
        p.moveTo((x0, y0))
        p.lineTo((x0, y1))
        p.lineTo((x1, y1))
        p.lineTo((x1, y0))
        p.closePath()
        self.empty = False

    def modules(self, bits, module_dots, top_row, bottom_row, offset_dots=0):
        """Draws a string of 0/1 modules, 1 a bar."""
        i = 0
        while i < len(bits):
            if bits[i] == "1":
                j = i
                while j < len(bits) and bits[j] == "1":
                    j += 1
                self.bar(offset_dots + i * module_dots, (j - i) * module_dots, top_row, bottom_row)
                i = j
            else:
                i += 1

    def widths(self, widths, dots_of, top_row, bottom_row, offset_dots=0):
        """Draws elements of the given widths, bar first."""
        x = offset_dots
        for k, w in enumerate(widths):
            if k % 2 == 0:
                self.bar(x, dots_of(w), top_row, bottom_row)
            x += dots_of(w)

    def digit(self, source, digit, centre_dot, top_row, height_rows):
        """Draws a character of the source font (a digit, or another at the
        digits' scale), the digits' height scaled to height_rows, its advance
        centred on centre_dot, the digits' top at top_row."""
        glyph_set = source.getGlyphSet()
        name = source.getBestCmap()[ord(str(digit))]
        bounds = digit_bounds(source)
        scale = height_rows * DOT / (bounds[3] - bounds[1])
        width = glyph_set[name].width * scale
        y_bottom = EM - (top_row + height_rows) * DOT
        dx = centre_dot * DOT - width / 2
        dy = y_bottom - bounds[1] * scale
        glyph_set[name].draw(TransformPen(self.pen, (scale, 0, 0, scale, dx, dy)))
        self.empty = False

    def build(self):
        if self.empty:
            return TTGlyphPen(None).glyph()
        return self.pen.glyph()


_digit_bounds = {}


def digit_bounds(source):
    """The box around the source font's digits (xMin, yMin, xMax, yMax)."""
    key = id(source)
    if key not in _digit_bounds:
        from fontTools.pens.boundsPen import BoundsPen
        glyph_set = source.getGlyphSet()
        cmap = source.getBestCmap()
        box = None
        for d in "0123456789":
            pen = BoundsPen(glyph_set)
            glyph_set[cmap[ord(d)]].draw(pen)
            b = pen.bounds
            box = b if box is None else (min(box[0], b[0]), min(box[1], b[1]),
                                         max(box[2], b[2]), max(box[3], b[3]))
        _digit_bounds[key] = box
    return _digit_bounds[key]


# --- Fonts ---------------------------------------------------------------------

def ean_glyphs(source):
    m = 3                      # dots per module
    bar_bottom = 54            # rows of the data bars
    guard_bottom = 64          # guard bars reach between the digits
    digit_top, digit_rows = 56, 16
    glyphs = {}

    def data(char, bits, digit):
        g = Glyph(7 * m)
        g.modules(bits, m, 0, bar_bottom)
        g.digit(source, digit, 7 * m / 2, digit_top, digit_rows)
        glyphs[char] = g

    for d in range(10):
        a = EAN_A[d]
        c = "".join("1" if b == "0" else "0" for b in a)
        data(chr(ord("0") + d), a, d)            # set A
        data(chr(ord("A") + d), c[::-1], d)      # set B
        data(chr(ord("a") + d), c, d)            # set C
        lead = Glyph(11 * m)                     # leading digit in the quiet zone
        lead.digit(source, d, 11 * m - 3.5 * m - 1 * m, digit_top, digit_rows)
        glyphs[chr(ord("#") + d)] = lead
    guard = Glyph(3 * m)
    guard.modules("101", m, 0, guard_bottom)
    glyphs["!"] = guard
    centre = Glyph(5 * m)
    centre.modules("01010", m, 0, guard_bottom)
    glyphs["-"] = centre
    return glyphs


def code39_glyphs(source):
    narrow, wide = 2, 5
    glyphs = {}
    for char, pattern in CODE39.items():
        widths = [wide if b == "1" else narrow for b in pattern]
        g = Glyph(sum(widths) + narrow)  # the gap between characters
        g.widths(widths, lambda w: w, 0, 54)
        # The character under its bars, "*" under the start and stop.
        shown = "*" if char == "!" else char
        if shown != " ":
            g.digit(source, shown, sum(widths) / 2, 56, 16)
        glyphs[char] = g
    return glyphs


def code128_glyphs():
    m = 2
    quiet = 10  # modules
    glyphs = {}
    for value, chars in code128_characters().items():
        widths = [int(w) for w in CODE128[value]]
        assert sum(widths) == (13 if value == STOP else 11), value
        before = quiet if value in (START_A, START_B, START_C) else 0
        after = quiet if value == STOP else 0
        for char in chars:
            g = Glyph((before + sum(widths) + after) * m)
            g.widths(widths, lambda w: w * m, 0, 70, offset_dots=before * m)
            glyphs[char] = g
    patterns = [CODE128[v] for v in range(107)]
    assert len(set(patterns)) == 107
    return glyphs


def write_font(path, family, postscript, glyphs):
    order = [".notdef"] + [f"g{ord(c):04X}" for c in sorted(glyphs)]
    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({ord(c): f"g{ord(c):04X}" for c in glyphs})
    glyf = {".notdef": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (0, 0)}
    for c, g in glyphs.items():
        name = f"g{ord(c):04X}"
        glyph = g.build()
        glyph.recalcBounds(None)
        glyf[name] = glyph
        # The left side bearing is the outline's own left edge: a reader
        # of the font places the outline by it.
        metrics[name] = (g.advance, glyph.xMin if glyph.numberOfContours else 0)
    fb.setupGlyf(glyf)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=EM, descent=0, lineGap=0)
    fb.setupNameTable({"familyName": family, "styleName": "Regular", "psName": postscript,
                       "uniqueFontIdentifier": f"PLOVEN-600 {family}", "fullName": family,
                       "version": "Version 1.0", "copyright": "PLOVEN-600 project"})
    average = sum(g.advance for g in glyphs.values()) // len(glyphs)
    fb.setupOS2(sTypoAscender=EM, sTypoDescender=0, sTypoLineGap=0, usWinAscent=EM, usWinDescent=0,
                xAvgCharWidth=average, fsType=0)
    fb.setupPost()
    fb.save(path)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_barcode_fonts.py DIGITS.ttf OUTPUT_DIR\n")
        return 2
    source = TTFont(argv[1])
    out = argv[2]
    os.makedirs(out, exist_ok=True)
    write_font(os.path.join(out, "v200011_.ttf"), "Ploven EAN", "PlovenEAN", ean_glyphs(source))
    write_font(os.path.join(out, "v100009_.ttf"), "Ploven Code 39", "PlovenCode39", code39_glyphs(source))
    write_font(os.path.join(out, "PrecisionID C128 14 DEMO.ttf"), "Ploven Code 128", "PlovenCode128",
               code128_glyphs())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Makes "My Courier New" (myCOUR.ttf) from Liberation Mono.

The text renderer asks for the face "My Courier New"; the device's flash
carries it as \\ResidentFlash\\FONTS\\myCOUR.ttf and installs it at start.
The glyphs and metrics are Liberation Mono's (metric-compatible with
Courier New); only the names change. Bold and italic are made by the GDI
from this one regular face, as the device installs no other file of it.

    make_my_courier.py SOURCE.ttf OUTPUT.ttf
"""
import sys

from fontTools.ttLib import TTFont

FAMILY = "My Courier New"
POSTSCRIPT = "MyCourierNew"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_my_courier.py SOURCE.ttf OUTPUT.ttf\n")
        return 2
    font = TTFont(argv[1])
    names = font["name"]
    # Typographic names would let a reader group the face with Liberation
    # Mono again; the face stands alone.
    names.names = [n for n in names.names if n.nameID not in (16, 17, 21, 22)]
    for record in list(names.names):
        if record.nameID == 1:
            names.setName(FAMILY, 1, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 2:
            names.setName("Regular", 2, record.platformID, record.platEncID, record.langID)
        elif record.nameID in (3, 4):
            names.setName(FAMILY, record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            names.setName(POSTSCRIPT, 6, record.platformID, record.platEncID, record.langID)
    font.save(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Turns an 8 x 16 BDF font of 256 glyphs (ENCODING = the byte) into the C++
source of a firmware font table:

    CONST UINT8 <symbol>[256][16]   16 bytes per glyph, top row first,
                                    bit 7 the leftmost pixel

usage: bdf-to-c.py FONT.bdf OUTPUT.cpp SYMBOL
Glyphs may have smaller bounding boxes; they are placed in the 8 x 16 cell
by the font's ascent. A missing glyph is blank; a glyph wider than 8 or
taller than the cell is an error.
"""
import sys


def fail(msg):
    sys.exit("bdf-to-c: " + msg)


def main():
    if len(sys.argv) != 4:
        fail("usage: bdf-to-c.py FONT.bdf OUTPUT.cpp SYMBOL")
    src, out, symbol = sys.argv[1:]
    cells = [[0] * 16 for _ in range(256)]
    ascent = None
    with open(src, encoding="ascii") as f:
        lines = [l.rstrip("\n") for l in f]
    i = 0
    while i < len(lines):
        words = lines[i].split()
        if words and words[0] == "FONT_ASCENT":
            ascent = int(words[1])
        if words and words[0] == "STARTCHAR":
            enc = bbx = None
            i += 1
            while not lines[i].startswith("BITMAP"):
                w = lines[i].split()
                if w[0] == "ENCODING":
                    enc = int(w[1])
                elif w[0] == "BBX":
                    bbx = [int(v) for v in w[1:5]]
                i += 1
            rows = []
            i += 1
            while lines[i] != "ENDCHAR":
                rows.append(int(lines[i], 16))
                i += 1
            if enc is None or bbx is None:
                fail("glyph without ENCODING or BBX near line %d" % i)
            if not 0 <= enc <= 255:
                continue
            width, height, xoff, yoff = bbx
            if ascent is None:
                fail("FONT_ASCENT missing before the glyphs")
            top = ascent - (height + yoff)
            if width + xoff > 8 or xoff < 0 or top < 0 or top + height > 16 or len(rows) != height:
                fail("glyph %d does not fit the 8 x 16 cell" % enc)
            for r, bits in enumerate(rows):
                # BITMAP rows are padded to whole bytes, leftmost pixel first.
                nbytes = (width + 7) // 8
                byte = (bits >> (8 * (nbytes - 1))) & 0xFF
                cells[enc][top + r] = (byte >> xoff) & 0xFF
        i += 1
    with open(out, "w", encoding="ascii") as f:
        f.write("// Generated from %s by scripts/bdf-to-c.py; do not edit.\n" % src.split("/")[-1])
        f.write("#include <Uefi.h>\n\n")
        f.write("extern CONST UINT8  %s[256][16];\n" % symbol)
        f.write("CONST UINT8  %s[256][16] = {\n" % symbol)
        for code, cell in enumerate(cells):
            f.write("  { %s },  // 0x%02X\n" % (", ".join("0x%02X" % b for b in cell), code))
        f.write("};\n")


main()

#!/usr/bin/python3
"""Checks a screen capture (PNG) with PIL, independently of the firmware:
text is rendered from the project's BDF font by PIL's BDF loader, logos are
PIL's reading of the bitmap files.

usage: screencheck.py SCREEN.png CHECKS.json
CHECKS is a list of objects:
  {"text": "...", "col": c, "row": r, "fg": [r,g,b], "bg": [r,g,b]}
  {"bmp": "path", "x": x, "y": y}            the bitmap drawn exactly there
  {"fill": [r,g,b], "box": [x0, y0, x1, y1]} every pixel of the box (x1, y1 excluded)
  {"same_as": "other.png", "box": [...]}     the box equals the other capture's
Prints "ok", or one line per failed check.
"""
import json
import os
import sys
import tempfile

from PIL import BdfFontFile, Image, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
BDF = os.path.join(HERE, "..", "..", "KroPkg", "Common", "EarlyLogo", "Font", "KroVga8x16.bdf")


def load_font():
    with open(BDF, "rb") as f:
        bdf = BdfFontFile.BdfFontFile(f)
    tmp = tempfile.mkdtemp()
    bdf.save(os.path.join(tmp, "font"))
    return ImageFont.load(os.path.join(tmp, "font.pil"))


def render(font, text, fg, bg):
    """The text in 8 x 16 cells as PIL draws it with the BDF font."""
    im = Image.new("RGB", (8 * len(text), 16), tuple(bg))
    mask = Image.new("L", im.size, 0)
    for i, ch in enumerate(text):
        glyph = font.getmask(ch.encode("cp437").decode("latin-1"))
        # PIL's BDF fonts place glyphs from the font's ascent: paste the
        # glyph's bitmap where its bounding box says.
        bbox = font.getbbox(ch.encode("cp437").decode("latin-1"))
        g = Image.frombytes("L", glyph.size, bytes(glyph))
        mask.paste(g, (8 * i + bbox[0], bbox[1]))
    im.paste(Image.new("RGB", im.size, tuple(fg)), (0, 0), mask.point(lambda v: 255 if v else 0))
    return im


def main():
    screen = Image.open(sys.argv[1]).convert("RGB")
    checks = json.load(open(sys.argv[2]))
    font = None
    bad = []
    for c in checks:
        if "text" in c:
            font = font or load_font()
            want = render(font, c["text"], c["fg"], c["bg"])
            x, y = 8 * c["col"], 16 * c["row"]
            got = screen.crop((x, y, x + want.width, y + want.height))
            if list(got.getdata()) != list(want.getdata()):
                bad.append("text %r at (%d, %d) differs" % (c["text"], c["col"], c["row"]))
        elif "bmp" in c:
            want = Image.open(c["bmp"]).convert("RGB")
            got = screen.crop((c["x"], c["y"], c["x"] + want.width, c["y"] + want.height))
            if list(got.getdata()) != list(want.getdata()):
                bad.append("bitmap %s at (%d, %d) differs" % (os.path.basename(c["bmp"]), c["x"], c["y"]))
        elif "fill" in c:
            got = set(screen.crop(tuple(c["box"])).getdata())
            if got != {tuple(c["fill"])}:
                bad.append("box %s is %s, not only %s" % (c["box"], sorted(got)[:4], tuple(c["fill"])))
        elif "same_as" in c:
            other = Image.open(c["same_as"]).convert("RGB")
            if list(screen.crop(tuple(c["box"])).getdata()) != list(other.crop(tuple(c["box"])).getdata()):
                bad.append("box %s differs from %s" % (c["box"], os.path.basename(c["same_as"])))
    print("\n".join(bad) if bad else "ok")


main()

#!/usr/bin/python3
"""Makes the boot screen's test bitmaps (run from this folder; needs
python3-pil). The outputs are committed; run again only to change them.

  screen-oem-<n>.bmp    early-logo firmware files of the default machine
                        (24-bit, 256 x 80), one design per OEM-flag group
  screen-badge.bmp      the diagnostic badge (24-bit, 96 x 40)
  screen-bmc.bmp        the BMC's early logo, 24-bit, 64 x 32 ...
  screen-bmc-rle8.bmp   ... the same picture as 8-bit RLE8 ...
  screen-bmc-rle8.bmp.gz  ... and that file gzip-compressed
  screen-rle8-odd.bmp   RLE8, 13 x 6: absolute runs with padding, odd width
  screen-8bit-plain.bmp 8-bit without compression (not drawn)
  screen-801x600.bmp    RLE8 one pixel wider than the screen (not drawn)
"""
import gzip
import struct

from PIL import Image, ImageDraw


def save24(im, name):
    im.convert("RGB").save(name, "BMP")


def rle8(im, name):
    """Writes a 'P' image as a bottom-up RLE8 bitmap: runs of equal pixels,
    absolute runs (3 or more differing pixels, padded to 16 bits), an end of
    line after every row and the end-of-bitmap mark."""
    w, h = im.size
    px = im.load()
    pal = im.getpalette()[: 3 * 256]
    ncolors = max(px[x, y] for y in range(h) for x in range(w)) + 1
    data = bytearray()
    for y in range(h - 1, -1, -1):
        row = [px[x, y] for x in range(w)]
        x = 0
        while x < w:
            run = 1
            while x + run < w and run < 255 and row[x + run] == row[x]:
                run += 1
            if run >= 2:
                data += bytes([run, row[x]])
                x += run
                continue
            # Collect pixels that do not start a run of two.
            end = x
            while end < w and end - x < 255 and not (end + 1 < w and row[end + 1] == row[end]):
                end += 1
            n = end - x
            if n >= 3:
                data += bytes([0, n]) + bytes(row[x:end])
                if n % 2:
                    data += b"\0"
                x = end
            else:
                data += bytes([1, row[x]])
                x += 1
        data += b"\0\0"
    data += b"\0\1"
    palette = b"".join(bytes([pal[3 * i + 2], pal[3 * i + 1], pal[3 * i], 0]) for i in range(ncolors))
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, len(data), 2835, 2835, ncolors, 0)
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    with open(name, "wb") as f:
        f.write(head + info + palette + data)


def design(size, colors, label, seed):
    im = Image.new("RGB", size, colors[0])
    d = ImageDraw.Draw(im)
    w, h = size
    for i in range(0, w, 16):
        d.line([(i, h - 1), (i + seed * 3 % 40, 0)], fill=colors[1], width=2)
    d.rectangle([4, 4, w - 5, h - 5], outline=colors[2], width=3)
    d.ellipse([w - h, 6, w - 10, h - 6], fill=colors[2])
    d.text((12, h // 2 - 6), label, fill=colors[3])
    return im


OEM_DESIGNS = [
    (0, ((10, 30, 90), (30, 60, 140), (250, 200, 40), (255, 255, 255)), "KRO  OEM 0-2"),
    (3, ((90, 10, 20), (140, 40, 40), (250, 250, 250), (255, 220, 120)), "KRO  OEM 3-30"),
    (31, ((10, 70, 30), (40, 120, 60), (220, 250, 220), (255, 255, 0)), "KRO  OEM 31"),
    (32, ((60, 10, 80), (100, 40, 130), (250, 160, 250), (255, 255, 255)), "KRO  OEM 32"),
    (33, ((20, 20, 20), (80, 80, 80), (0, 200, 255), (255, 128, 0)), "KRO  SHARED"),
    (35, ((0, 80, 80), (0, 130, 130), (255, 90, 90), (255, 255, 255)), "KRO  OEM 35"),
    (37, ((110, 80, 0), (160, 120, 20), (30, 30, 120), (255, 255, 255)), "KRO  OEM 37-38"),
]

for n, colors, label in OEM_DESIGNS:
    save24(design((256, 80), colors, label, n), "screen-oem-%d.bmp" % n)

save24(design((96, 40), ((200, 0, 0), (255, 80, 80), (255, 255, 255), (255, 255, 0)), "DIAG", 7), "screen-badge.bmp")

# The BMC's logo: a 16-colour picture, so 24-bit and RLE8 show the same pixels.
bmc = design((64, 32), ((0, 0, 64), (0, 96, 160), (255, 255, 255), (255, 200, 0)), "BMC", 5)
bmc = bmc.quantize(colors=16, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
save24(bmc, "screen-bmc.bmp")
rle8(bmc, "screen-bmc-rle8.bmp")
with open("screen-bmc-rle8.bmp", "rb") as f, open("screen-bmc-rle8.bmp.gz", "wb") as out:
    out.write(gzip.compress(f.read(), mtime=0))

odd = Image.new("P", (13, 6))
odd.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255])
odd.putdata([(x * 7 + y * 3) % 6 if (x + y) % 4 else 5 for y in range(6) for x in range(13)])
rle8(odd, "screen-rle8-odd.bmp")

bmc.save("screen-8bit-plain.bmp", "BMP")

wide = Image.new("P", (801, 600), 1)
wide.putpalette([0, 0, 0, 255, 0, 255])
rle8(wide, "screen-801x600.bmp")

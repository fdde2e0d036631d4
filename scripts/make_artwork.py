#!/usr/bin/env python3
"""Draws the module's icon (res/vylsfx.ico) and side picture (res/side.bmp).

Both are 16-colour DIBs so the module stays small. Run it again only when the
artwork changes; the results are committed.
"""
import struct
import sys
from pathlib import Path

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
NAVY, TEAL, GREY, WHITE, YELLOW, CYAN, BLACK = 4, 6, 8, 15, 11, 14, 0


def box_logo(w, h, px):
    """A box with a lid opening upwards and an arrow out of it."""
    def put(x, y, c):
        if 0 <= x < w and 0 <= y < h:
            px[y][x] = c
    s = w / 32.0
    for y in range(int(14 * s), int(30 * s)):
        for x in range(int(5 * s), int(27 * s)):
            edge = x in (int(5 * s), int(27 * s) - 1) or y in (int(14 * s), int(30 * s) - 1)
            put(x, y, BLACK if edge else (YELLOW if (x + y) % 7 else 3))
    for y in range(int(2 * s), int(13 * s)):
        half = max(1, int((y - 2 * s) * 0.9)) if y < 7 * s else int(2 * s)
        for x in range(int(16 * s) - half, int(16 * s) + half):
            put(x, y, NAVY)


def dib4(w, h, px, with_mask):
    """A bottom-up 4-bit DIB; icons carry a doubled height and an AND mask."""
    row = ((w * 4 + 31) // 32) * 4
    bits = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray(row)
        for x in range(w):
            v = px[y][x] & 15
            line[x // 2] |= v << 4 if x % 2 == 0 else v
        bits += line
    header = struct.pack('<IiiHHIIiiII', 40, w, h * 2 if with_mask else h, 1, 4, 0,
                         len(bits), 0, 0, 16, 0)
    pal = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    mask = b''
    if with_mask:
        mrow = ((w + 31) // 32) * 4
        mask = bytes(mrow * h)
    return header, pal, bytes(bits), mask


def icon(path):
    images = []
    for size in (32, 16):
        px = [[WHITE] * size for _ in range(size)]
        for y in range(size):
            for x in range(size):
                px[y][x] = TEAL if (x + y) < size else CYAN
        box_logo(size, size, px)
        h, p, b, m = dib4(size, size, px, True)
        images.append((size, h + p + b + m))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b''.join(d for _, d in images)
    Path(path).write_bytes(out)


def rle4(w, h, px):
    """BI_RLE4 rows (bottom-up): runs of one colour, end-of-line, end."""
    out = bytearray()
    for y in range(h - 1, -1, -1):
        x = 0
        while x < w:
            c = px[y][x]
            n = 1
            while x + n < w and px[y][x + n] == c and n < 255:
                n += 1
            out += bytes([n, (c << 4) | c])
            x += n
        out += b'\x00\x00'
    out += b'\x00\x01'
    return bytes(out)


def side_bitmap(path):
    # Flat bands compress to almost nothing with run-length coding.
    w, h = 90, 300
    px = [[NAVY] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            band = (y * 4) // h
            px[y][x] = [NAVY, 12, TEAL, CYAN][band]
        if y % 75 == 74:
            px[y] = [WHITE] * w
    logo = [[NAVY] * 32 for _ in range(32)]
    box_logo(32, 32, logo)
    for y in range(64):
        for x in range(64):
            c = logo[y // 2][x // 2]
            if c != NAVY:
                px[y + 200][x + 13] = c
    bits = rle4(w, h, px)
    h_ = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 4, 2, len(bits), 0, 0, 16, 0)
    p = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    b = bits
    file_header = struct.pack('<2sIHHI', b'BM', 14 + len(h_) + len(p) + len(b), 0, 0,
                              14 + len(h_) + len(p))
    Path(path).write_bytes(file_header + h_ + p + b)


if __name__ == '__main__':
    res = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / 'res')
    icon(res / 'vylsfx.ico')
    side_bitmap(res / 'side.bmp')

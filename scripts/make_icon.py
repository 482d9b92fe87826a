#!/usr/bin/env python3
"""Draws the program's icon: a module with five input squares, green and grey, in
16 colours at 32 x 32 and 16 x 16. Writes res/nimla.ico.
    scripts/make_icon.py [OUTPUT]"""
import struct
import sys

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_BLUE, GREEN, SILVER, GREY, LIME, WHITE = 0, 4, 2, 7, 8, 10, 15


def draw(size):
    s = size / 32.0
    px = [[None] * size for _ in range(size)]  # None: transparent

    def box(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), max(int(y0 * s) + 1, int(y1 * s))):
            for x in range(int(x0 * s), max(int(x0 * s) + 1, int(x1 * s))):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    box(1, 5, 31, 27, BLACK)        # the module's case, outlined
    box(2, 6, 30, 26, DARK_BLUE)
    box(4, 8, 28, 13, SILVER)       # its label strip
    for i, colour in enumerate([LIME, GREY, LIME, LIME, GREY]):
        x = 4 + i * 5
        box(x, 16, x + 4, 22, BLACK)
        box(x + 1 if size > 16 else x, 17, x + 3 if size > 16 else x + 4, 21, colour)
    for x in (7, 13, 19, 25):       # connector pins below the case
        box(x, 27, x + 2, 30, SILVER)
    return px


def image(size):
    px = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    xor = b''
    andmask = b''
    row_and_bytes = ((size + 31) // 32) * 4
    for y in reversed(range(size)):  # bottom-up rows
        row = bytearray()
        for x in range(0, size, 2):
            hi = px[y][x] or 0
            lo = px[y][x + 1] or 0
            row.append((hi << 4) | lo)
        while len(row) % 4:
            row.append(0)
        xor += bytes(row)
        bits = bytearray(row_and_bytes)
        for x in range(size):
            if px[y][x] is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        andmask += bytes(bits)
    return header + palette + xor + andmask


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'res/nimla.ico'
    images = [image(32), image(16)]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, img in zip((32, 16), images):
        data += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(img), offset)
        offset += len(img)
    data += b''.join(images)
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()

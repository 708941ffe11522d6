#!/usr/bin/env python3
"""Writes the demo's frames: a ball bouncing across a sky, as small PNGs.

Run from anywhere: python3 examples/frames/make_frames.py. Uses only the
standard library so that it runs on any machine with Python 3.
"""
import math
import os
import struct
import zlib

WIDTH, HEIGHT, FRAMES, RADIUS = 64, 48, 12, 7


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(rows):
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def frame(n):
    t = n / FRAMES
    cx = RADIUS + (WIDTH - 2 * RADIUS) * t
    cy = HEIGHT - RADIUS - 1 - (HEIGHT - 2 * RADIUS - 2) * abs(math.sin(math.pi * 2 * t))
    rows = []
    for y in range(HEIGHT):
        sky = (40 + y * 2, 90 + y * 2, 200 + y)
        row = []
        for x in range(WIDTH):
            if y >= HEIGHT - 3:
                row += (60, 140, 60)
            elif (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS * RADIUS:
                row += (230, 60, 40)
            else:
                row += sky
        rows.append(row)
    return png(rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for n in range(FRAMES):
        with open(os.path.join(here, "frame%d.png" % (n + 1)), "wb") as out:
            out.write(frame(n))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Pillow as a benchmark peer.

encode RAW W H REPEATS: maps the raw BGR picture onto the 3-3-2 palette the
  C++ benchmark uses, then times Image.save(..., "GIF") alone in this process,
  best of REPEATS; prints "seconds bytes".
quantize RAW W H OUT: the whole job of a 24-bit picture, as a process: reads
  the raw picture, quantises it to 256 colours and writes OUT.
"""
import io
import sys
import time

from PIL import Image


def load(path, w, h):
    with open(path, "rb") as f:
        data = f.read()
    b, g, r = Image.frombytes("RGB", (w, h), data).split()
    return Image.merge("RGB", (r, g, b))


def encode(path, w, h, repeats):
    with open(path, "rb") as f:
        data = f.read()
    # Index (red & 0xE0) | ((green >> 3) & 0x1C) | (blue >> 6), as in bench_content.cpp.
    indices = bytes((data[i + 2] & 0xE0) | ((data[i + 1] >> 3) & 0x1C) | (data[i] >> 6)
                    for i in range(0, len(data), 3))
    image = Image.frombytes("P", (w, h), indices)
    palette = []
    for i in range(256):
        palette += [(i >> 5) * 255 // 7, ((i >> 2) & 7) * 255 // 7, (i & 3) * 255 // 3]
    image.putpalette(palette)
    best, size = None, 0
    for _ in range(repeats):
        out = io.BytesIO()
        start = time.perf_counter()
        image.save(out, "GIF")
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        size = out.tell()
    print(best, size)


def quantize(path, w, h, out):
    load(path, w, h).quantize(256).save(out, "GIF")


if __name__ == "__main__":
    command, path, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if command == "encode":
        encode(path, w, h, int(sys.argv[5]))
    else:
        quantize(path, w, h, sys.argv[5])

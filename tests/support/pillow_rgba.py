#!/usr/bin/python3
"""Prints each frame of a GIF as Pillow composites it, one line per frame:
duration rgba-hex (red, green, blue, alpha per pixel, top row first)."""
import sys

from PIL import Image

image = Image.open(sys.argv[1])
for n in range(image.n_frames):
    image.seek(n)
    print(image.info.get("duration", 0), image.convert("RGBA").tobytes().hex())

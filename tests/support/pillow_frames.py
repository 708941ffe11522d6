#!/usr/bin/python3
"""Prints what Pillow sees in a GIF, one line per frame:
index width height duration disposal transparency loop rgb-hex
(the frame composited as Pillow shows it, red-green-blue, top row first)."""
import sys

from PIL import Image

image = Image.open(sys.argv[1])
loop = image.info.get("loop", -1)
for n in range(image.n_frames):
    image.seek(n)
    rgb = image.convert("RGB")
    print(n, image.width, image.height, image.info.get("duration", 0), getattr(image, "disposal_method", 0),
          image.info.get("transparency", -1), loop, rgb.tobytes().hex())

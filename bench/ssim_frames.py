#!/usr/bin/python3
"""Prints the mean SSIM (scikit-image) between the frames of an animation
made by make_animations.py and what Pillow shows of a GIF at the moment each
frame starts (transparent pixels black on both sides).
Usage: ssim_frames.py ANIM GIF"""
import struct
import sys

import numpy as np
from PIL import Image
from skimage.metrics import structural_similarity


def frames(path):
    with open(path, "rb") as f:
        magic, width, height, count = struct.unpack("<4sIII", f.read(16))
        for _ in range(count):
            (delay,) = struct.unpack("<I", f.read(4))
            rgba = np.frombuffer(f.read(width * height * 4), np.uint8).reshape(height, width, 4)
            yield delay, rgba


def rgb(rgba):
    return np.where(rgba[:, :, 3:4] >= 128, rgba[:, :, :3], 0).astype(np.uint8)


def main():
    gif = Image.open(sys.argv[2])
    shown = []  # (start in hundredths, RGB)
    start = 0
    for n in range(gif.n_frames):
        gif.seek(n)
        shown.append((start, rgb(np.asarray(gif.convert("RGBA")))))
        start += round(gif.info.get("duration", 0) / 10)
    total, count, at, j = 0.0, 0, 0, 0
    for delay, rgba in frames(sys.argv[1]):
        while j + 1 < len(shown) and shown[j + 1][0] <= at:
            j += 1
        total += structural_similarity(rgb(rgba), shown[j][1], channel_axis=2, data_range=255)
        count += 1
        at += delay
    print("%.6f" % (total / count))


if __name__ == "__main__":
    main()

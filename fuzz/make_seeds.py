#!/usr/bin/python3
"""Writes small seed inputs for the fuzz targets: BMP and PNG files of every
kind the readers take, JPEG files, raw frames, stream programs and encoder programs. Usage: make_seeds.py DIR"""
import os
import random
import subprocess
import sys

from PIL import Image


def picture(mode, size=(13, 7)):
    rng = random.Random(hash(mode) & 0xFFFF)
    image = Image.new("RGBA", size)
    image.putdata([tuple(rng.randrange(256) for _ in range(4)) for _ in range(size[0] * size[1])])
    return image.convert(mode) if mode != "P" else image.convert("RGB").quantize(16)


def main():
    out = sys.argv[1]
    for name in ("bmp", "png", "jpeg", "raw", "stream", "encoder"):
        os.makedirs(os.path.join(out, name), exist_ok=True)
    for mode in ("1", "L", "P", "RGB", "RGBA"):
        picture(mode).save(os.path.join(out, "bmp", mode + ".bmp"))
    for mode in ("1", "L", "LA", "P", "RGB", "RGBA", "I;16"):
        picture(mode if mode != "I;16" else "L").convert(mode).save(os.path.join(out, "png", mode.replace(";", "") + ".png"))
    for mode, progressive in (("L", False), ("RGB", False), ("RGB", True)):
        name = mode + ("-progressive" if progressive else "") + ".jpg"
        picture(mode, (21, 11)).save(os.path.join(out, "jpeg", name), quality=85, progressive=progressive)
    bmp = os.path.join(out, "bmp")
    # RLE and 4-bit BMPs from ImageMagick, where it is installed.
    for depth, extra in (("8", ["-colors", "16", "-compress", "RLE", "BMP3:"]), ("4", ["-colors", "8", "BMP3:"])):
        target = extra.pop()
        try:
            subprocess.run(["convert", os.path.join(bmp, "RGB.bmp")] + extra +
                           [target + os.path.join(bmp, "magick" + depth + ".bmp")], check=False)
        except OSError:
            pass
    rng = random.Random(1)
    for n in range(4):
        with open(os.path.join(out, "raw", "raw%d" % n), "wb") as f:
            f.write(bytes([5 + n, 3 + n, n]) + bytes(rng.randrange(256) for _ in range((5 + n) * (3 + n) * 4)))
        with open(os.path.join(out, "stream", "stream%d" % n), "wb") as f:
            # begin with a plain header, then frames of each kind, end, save
            program = bytes([0, 0x00, n, 9, 7, 1]) + bytes(1024) + bytes([3, 0x00, n + 3, 9, 7, 0]) + bytes(1024)
            program += bytes([0, 0, 0, 0, 0, 0, 0, 0, 0, n % 3]) + bytes(rng.randrange(256) for _ in range(300))
            f.write(program + bytes([6, 7, 1]))
        with open(os.path.join(out, "encoder", "encoder%d" % n), "wb") as f:
            # default config, palette/dither n; three frames of format n, 17x11, packed or strided
            config = bytes([0, 0, n % 3, n % 4, 3])
            frames = b""
            for k in range(3):
                frames += bytes([1, n, 17, 11, (k % 3) | 8, k, k, 5, 0, 1, 16]) + bytes(rng.randrange(256) for _ in range(64))
                frames += bytes([1])
            f.write(config + frames + bytes([1]))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the inter-frame benchmark animations, each a file NAME.anim:
"BRAN", then width, height and frame count as little-endian 32-bit numbers,
then per frame its delay (hundredths of a second, 32-bit) and its RGBA pixels,
top row first.

screen: a desktop recording (an editor where text is typed, a pointer that
moves, pauses); chart: a line and bar chart drawn over time; slides: bullet
points appearing, held for seconds; sprites: shapes moving over a transparent
background; video: a zoom into a photograph, every pixel changing.
Usage: make_animations.py OUTDIR
"""
import os
import random
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


def font(path, size):
    try:
        return ImageFont.truetype(path, size)
    except OSError:
        return ImageFont.load_default()


def write(outdir, name, frames):
    width, height = frames[0][0].size
    with open(os.path.join(outdir, name + ".anim"), "wb") as f:
        f.write(b"BRAN" + struct.pack("<III", width, height, len(frames)))
        for image, delay in frames:
            f.write(struct.pack("<I", delay))
            f.write(image.convert("RGBA").tobytes())


def screen():
    w, h = 640, 400
    rng = random.Random(3)
    mono = font(MONO, 13)
    base = Image.new("RGB", (w, h), (236, 236, 236))
    d = ImageDraw.Draw(base)
    d.rectangle([0, 0, w, 28], fill=(60, 63, 65))
    for i, label in enumerate(["File", "Edit", "View", "Build", "Help"]):
        d.text((12 + 56 * i, 7), label, fill=(220, 220, 220), font=font(FONT, 13))
    d.rectangle([0, 28, 150, h], fill=(43, 43, 43))
    for i in range(14):
        d.text((14, 40 + 22 * i), "src/file_%02d.cpp" % i, fill=(170, 180, 190), font=mono)
    d.rectangle([150, 28, w, h], fill=(30, 31, 34))
    code = ["#include <cstdio>", "", "int main(int argc, char** argv) {", "    int total = 0;",
            "    for (int i = 1; i < argc; ++i) {", "        total += std::atoi(argv[i]);", "    }",
            "    std::printf(\"%d\\n\", total);", "    return 0;", "}"]
    typed = ""
    frames = []
    pointer = [400, 200]
    line, col = 0, 0
    for n in range(48):
        # a few characters a frame, pauses now and then
        if rng.random() < 0.8 and line < len(code):
            for _ in range(rng.randint(1, 4)):
                if col < len(code[line]):
                    col += 1
                else:
                    line, col = line + 1, 0
                    if line >= len(code):
                        break
        image = base.copy()
        d = ImageDraw.Draw(image)
        for i in range(min(line + 1, len(code))):
            text = code[i] if i < line else code[i][:col]
            d.text((160, 40 + 18 * i), "%2d  %s" % (i + 1, text), fill=(200, 200, 190), font=mono)
        if n % 4 < 2:  # the caret blinks
            cx = 160 + int(mono.getlength("%2d  %s" % (line + 1, code[line][:col] if line < len(code) else "")))
            d.rectangle([cx, 40 + 18 * min(line, len(code) - 1), cx + 1, 54 + 18 * min(line, len(code) - 1)],
                        fill=(255, 255, 255))
        if rng.random() < 0.3:
            pointer[0] = max(0, min(w - 12, pointer[0] + rng.randint(-40, 40)))
            pointer[1] = max(0, min(h - 18, pointer[1] + rng.randint(-30, 30)))
        x, y = pointer
        d.polygon([(x, y), (x, y + 16), (x + 4, y + 12), (x + 10, y + 12)], fill=(255, 255, 255), outline=(0, 0, 0))
        frames.append((image, 10))
    return frames


def chart():
    w, h = 480, 320
    rng = random.Random(5)
    values = [rng.uniform(0.2, 0.9) for _ in range(12)]
    series = [0.5]
    for _ in range(59):
        series.append(min(0.95, max(0.05, series[-1] + rng.uniform(-0.08, 0.08))))
    frames = []
    small = font(FONT, 11)
    for n in range(48):
        image = Image.new("RGB", (w, h), "white")
        d = ImageDraw.Draw(image)
        for i in range(6):
            y = 40 + i * 45
            d.line([(40, y), (w - 20, y)], fill=(225, 225, 225))
            d.text((8, y - 6), "%d" % (100 - 20 * i), fill=(90, 90, 90), font=small)
        d.line([(40, 265), (w - 20, 265)], fill=(0, 0, 0), width=2)
        d.text((160, 8), "Requests per second", fill=(20, 20, 20), font=font(FONT, 15))
        grown = min(1.0, n / 24.0)
        for i, v in enumerate(values):
            top = 265 - int(200 * v * grown)
            d.rectangle([50 + i * 35, top, 50 + i * 35 + 22, 264], fill=(31, 119, 180))
        points = [(40 + i * 7, 265 - int(200 * s)) for i, s in enumerate(series[:n + 12])]
        d.line(points, fill=(214, 39, 40), width=2)
        frames.append((image, 8))
    return frames


def slides():
    w, h = 640, 400
    title = font(FONT, 30)
    body = font(FONT, 20)
    decks = [("Why inter-frame matters", ["Most of a screen stays still", "Write only what changed",
                                          "Duplicates cost nothing"]),
             ("How it is measured", ["Bytes beside a peer", "Time beside whole frames", "Every frame compared"]),
             ("Results", ["Smaller files", "Same pixels", "Questions?"])]
    frames = []
    for heading, bullets in decks:
        for shown in range(len(bullets) + 1):
            image = Image.new("RGB", (w, h), (250, 248, 240))
            d = ImageDraw.Draw(image)
            d.rectangle([0, 0, w, 70], fill=(40, 70, 120))
            d.text((30, 18), heading, fill="white", font=title)
            for i in range(shown):
                d.ellipse([40, 110 + 60 * i, 52, 122 + 60 * i], fill=(40, 70, 120))
                d.text((70, 102 + 60 * i), bullets[i], fill=(30, 30, 30), font=body)
            # a presenter holds each step: the same picture several times
            for _ in range(4):
                frames.append((image, 50))
    return frames


def sprites():
    w, h = 320, 240
    rng = random.Random(9)
    shapes = [[rng.randint(0, w - 40), rng.randint(0, h - 40), rng.randint(-6, 6), rng.randint(-6, 6),
               (rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255), 255)] for _ in range(5)]
    frames = []
    for n in range(40):
        image = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        d = ImageDraw.Draw(image)
        for i, s in enumerate(shapes):
            s[0] = (s[0] + s[2]) % (w - 40)
            s[1] = (s[1] + s[3]) % (h - 40)
            if (n // 10 + i) % 4 == 3:
                continue  # now and then a shape is gone
            d.ellipse([s[0], s[1], s[0] + 36, s[1] + 36], fill=s[4])
        frames.append((image, 5))
    return frames


def video():
    w, h = 320, 240
    try:
        from skimage import data
        photo = Image.fromarray(data.astronaut())
    except Exception:
        photo = Image.radial_gradient("L").convert("RGB").resize((512, 512))
    frames = []
    for n in range(40):
        scale = 1.0 - n * 0.012
        cw, ch = int(photo.width * scale), int(photo.height * scale * 0.75)
        left, top = (photo.width - cw) // 2 + n, (photo.height - ch) // 3
        frames.append((photo.crop((left, top, left + cw, top + ch)).resize((w, h), Image.BILINEAR), 4))
    return frames


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, make in (("screen", screen), ("chart", chart), ("slides", slides), ("sprites", sprites),
                       ("video", video)):
        if not os.path.exists(os.path.join(outdir, name + ".anim")):
            write(outdir, name, make())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the benchmark pictures as raw 1920x1080 BGR files (top row first).

photo: a photograph from scikit-image's sample data; render: a frame of a
rendered animation, ffmpeg's lavfi mandelbrot source; flat: a chart drawn
with Pillow; noise: seeded random colours. Usage: make_content.py OUTDIR
"""
import os
import random
import subprocess
import sys

from PIL import Image, ImageDraw

W, H = 1920, 1080


def save(image, outdir, name):
    r, g, b = image.convert("RGB").split()
    data = Image.merge("RGB", (b, g, r)).tobytes()
    with open(os.path.join(outdir, name + ".bgr"), "wb") as f:
        f.write(data)


def photo():
    try:
        from skimage import data
        return Image.fromarray(data.coffee()).resize((W, H), Image.BICUBIC)
    except Exception:  # no scikit-image: a photograph-like gradient instead
        image = Image.radial_gradient("L").resize((W, H))
        return Image.merge("RGB", (image, image.rotate(90), image.transpose(Image.FLIP_LEFT_RIGHT)))


def render():
    try:
        raw = subprocess.run(
            ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "mandelbrot=size=%dx%d:start_scale=0.02" % (W, H),
             "-ss", "2", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
            check=True, capture_output=True).stdout
        return Image.frombytes("RGB", (W, H), raw)
    except Exception:  # no ffmpeg: concentric rings instead
        image = Image.radial_gradient("L").resize((W, H)).point(lambda v: (v * 7) % 256)
        return Image.merge("RGB", (image, image.rotate(180), image))


def flat():
    image = Image.new("RGB", (W, H), "white")
    draw = ImageDraw.Draw(image)
    for y in range(0, H, 90):
        draw.line([(0, y), (W, y)], fill=(210, 210, 210))
    rng = random.Random(7)
    colors = [(31, 119, 180), (255, 127, 14), (44, 160, 44), (214, 39, 40)]
    for i in range(24):
        top = rng.randint(100, H - 60)
        draw.rectangle([80 + i * 76, top, 80 + i * 76 + 50, H - 40], fill=colors[i % 4])
    draw.line([(60, H - 40), (W - 40, H - 40)], fill="black", width=3)
    return image


def noise():
    rng = random.Random(1234)
    return Image.frombytes("RGB", (W, H), bytes(rng.getrandbits(8) for _ in range(W * H * 3)))


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, make in (("photo", photo), ("render", render), ("flat", flat), ("noise", noise)):
        path = os.path.join(outdir, name + ".bgr")
        if not os.path.exists(path):
            save(make(), outdir, name)


if __name__ == "__main__":
    main()

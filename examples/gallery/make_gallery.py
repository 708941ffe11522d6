#!/usr/bin/python3
"""Writes OUTDIR/index.html: GIFs of four kinds of content in each of
brisolent's palette and dither modes, beside the peers installed here
(Pillow always; ffmpeg, ImageMagick and gifski when found: gifski on the path
or at $GIFSKI), with each file's
size, encoding time and mean PSNR against the frames it was made from.

Usage: make_gallery.py OUTDIR   (brisolent's library through BRISOLENT_LIBRARY)
"""

import html
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))  # examples/python/chart.py
import brisolent  # noqa: E402
from chart import make_chart, psnr, rendered_frames  # noqa: E402

W, H, FRAMES, FPS = 320, 180, 24, 10


# ---------------------------------------------------------------- content


def photo():
    """A slow zoom into a photograph: every pixel changes, thousands of colours."""
    try:
        from skimage import data

        picture = Image.fromarray(data.coffee())
    except Exception:  # no scikit-image: a photograph-like picture of gradients
        grey = Image.radial_gradient("L").resize((600, 400))
        picture = Image.merge("RGB", (grey, grey.rotate(90), grey.transpose(Image.FLIP_LEFT_RIGHT)))
    pw, ph = picture.size
    frames = []
    for i in range(FRAMES):
        scale = 1.0 - 0.3 * i / FRAMES
        cw, ch = pw * scale, pw * scale * H / W
        left, top = (pw - cw) * 0.6, (ph - ch) * 0.4
        frames.append(np.asarray(picture.resize((W, H), Image.BICUBIC, box=(left, top, left + cw, top + ch))))
    return frames


def video():
    """Camera footage: a pan across a photograph with sensor noise that differs in every frame."""
    try:
        from skimage import data

        scene = data.astronaut()
    except Exception:  # no scikit-image: drifting colour waves
        y, x = np.mgrid[0:400, 0:600] / 40.0
        scene = (127.5 + 127.5 * np.stack([np.sin(x), np.sin(y * 1.3), np.sin((x + y) * 0.7)], -1)).astype(np.uint8)
    view = np.asarray(Image.fromarray(scene).resize((W * 2, round(W * 2 * scene.shape[0] / scene.shape[1]))))
    rng = np.random.default_rng(3)
    frames = []
    for i in range(FRAMES):
        left, top = 150 + i * 4, 60 + i  # a slow pan, down and to the right
        noisy = view[top : top + H, left : left + W].astype(np.int16) + rng.normal(0, 3, (H, W, 3)).round()
        frames.append(np.clip(noisy, 0, 255).astype(np.uint8))
    return frames


def chart():
    """An animated matplotlib chart: flat colours, anti-aliased lines, a changing title."""
    import matplotlib.pyplot as plt

    fig, _, update = make_chart(FRAMES)
    fig.set_size_inches(W / 80, H / 80)
    fig.set_dpi(80)
    frames = [np.ascontiguousarray(f[:, :, :3]) for f in rendered_frames(fig, update, FRAMES)]
    plt.close(fig)
    return frames


def screen():
    """A screen recording: a window whose text is typed line by line, a pointer moving."""
    lines = ["$ make gallery", "building the library ...", "writing photo, video, chart, screen",
             "checking every image in a browser", "out/gallery/index.html"]
    frames = []
    for i in range(FRAMES):
        image = Image.new("RGB", (W, H), (236, 236, 240))
        draw = ImageDraw.Draw(image)
        draw.rectangle([8, 8, W - 9, H - 9], fill=(30, 32, 40), outline=(120, 120, 130))
        draw.rectangle([8, 8, W - 9, 24], fill=(70, 72, 84))
        for j, colour in enumerate([(237, 106, 94), (245, 191, 79), (98, 197, 84)]):
            draw.ellipse([14 + 14 * j, 12, 22 + 14 * j, 20], fill=colour)
        typed = i * 7
        for row, line in enumerate(lines):
            shown = line[: max(0, typed - sum(len(s) for s in lines[:row]))]
            draw.text((16, 32 + 18 * row), shown, fill=(200, 230, 200) if row % 2 == 0 else (180, 200, 240))
        px, py = 40 + i * 9, 150 - i * 3
        draw.polygon([(px, py), (px, py + 14), (px + 4, py + 10), (px + 10, py + 10)], fill="white", outline="black")
        frames.append(np.asarray(image))
    return frames


KINDS = {"photo": photo, "video": video, "chart": chart, "screen recording": screen}


# ---------------------------------------------------------------- encoders


def brisolent_modes():
    """Every palette and dither the package names; the library refuses the pairs it does not make."""
    names = [("default", "default")]
    names += [(p, d) for p, d in itertools.product(brisolent.PALETTES, brisolent.DITHERS)
              if p != "default" and d != "default"]
    return names


def run_brisolent(frames, out, palette, dither):
    start = time.perf_counter()
    brisolent.save(out, frames, fps=FPS, palette=palette, dither=dither)
    return time.perf_counter() - start


def run_pillow(frames, out):
    start = time.perf_counter()
    images = [Image.fromarray(f).quantize(256, dither=Image.Dither.FLOYDSTEINBERG) for f in frames]
    images[0].save(out, save_all=True, append_images=images[1:], duration=1000 // FPS, loop=0)
    return time.perf_counter() - start


def run_ffmpeg(frames, out):
    raw = b"".join(f.tobytes() for f in frames)
    start = time.perf_counter()
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{W}x{H}",
                    "-r", str(FPS), "-i", "-", "-filter_complex", "split[a][b];[a]palettegen[p];[b][p]paletteuse",
                    "-loop", "0", str(out)], input=raw, check=True)
    return time.perf_counter() - start


def png_frames(frames, scratch):
    paths = []
    for i, f in enumerate(frames):
        path = scratch / f"frame{i:03d}.png"
        Image.fromarray(f).save(path, compress_level=1)
        paths.append(str(path))
    return paths


def imagemagick_command():
    for command in (["magick"], ["convert"]):
        if shutil.which(command[0]):
            probe = subprocess.run(command + ["-version"], capture_output=True, text=True)
            if probe.returncode == 0 and "ImageMagick" in probe.stdout:
                return command
    return None


def run_imagemagick(frames, out, scratch):
    paths = png_frames(frames, scratch)
    start = time.perf_counter()
    subprocess.run(imagemagick_command() + ["-delay", str(100 // FPS), "-loop", "0", *paths, "-layers", "optimize",
                                            str(out)], check=True)
    return time.perf_counter() - start


def gifski_command():
    given = os.environ.get("GIFSKI")
    if given and os.access(given, os.X_OK):
        return given
    return shutil.which("gifski")


def run_gifski(frames, out, scratch):
    paths = png_frames(frames, scratch)
    start = time.perf_counter()
    subprocess.run([gifski_command(), "--quiet", "--no-sort", "--fps", str(FPS), "-o", str(out), *paths],
                   check=True)
    return time.perf_counter() - start


def encoders():
    """(label, function(frames, out, scratch)) of everything that runs on this machine."""
    found = [(f"brisolent {p}/{d}", lambda fr, out, _s, p=p, d=d: run_brisolent(fr, out, p, d))
             for p, d in brisolent_modes()]
    found.append(("Pillow (median cut, Floyd-Steinberg)", lambda fr, out, _s: run_pillow(fr, out)))
    if shutil.which("ffmpeg"):
        found.append(("ffmpeg (palettegen, paletteuse)", lambda fr, out, _s: run_ffmpeg(fr, out)))
    if imagemagick_command():
        found.append(("ImageMagick (-layers optimize)", run_imagemagick))
    if gifski_command():
        found.append(("gifski (quality 90)", run_gifski))
    return found


# ---------------------------------------------------------------- measuring and the page


def slug(text):
    return "".join(c if c.isalnum() else "-" for c in text.lower()).strip("-")


PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Brisolent gallery</title>
<style>
body {{ font: 14px/1.4 sans-serif; margin: 2em; color: #222; }}
table {{ border-collapse: collapse; margin-bottom: 2em; }}
td, th {{ padding: 4px 10px; border-bottom: 1px solid #ddd; text-align: right; }}
td.name, th.name {{ text-align: left; }}
img {{ display: block; background: repeating-conic-gradient(#eee 0 25%, #fff 0 50%) 0 0 / 16px 16px; }}
.refused {{ color: #888; }}
</style></head><body>
<h1>Brisolent gallery</h1>
<p>{frames} frames of {w}x{h} at {fps} frames per second per kind of content. Time is the whole
encoding (for command-line peers, their process); PSNR compares each decoded frame with its source
(higher is closer). Made by <code>make gallery</code>.</p>
{sections}
<pre id="browser-check"></pre>
<script>
// The browser's own reading of every image: loaded, and how many frames its decoder finds.
async function frameCount(img) {{
  if (!("ImageDecoder" in window)) return "?";
  try {{
    const data = await (await fetch(img.src)).arrayBuffer();
    const decoder = new ImageDecoder({{data, type: "image/gif"}});
    await decoder.tracks.ready;
    return decoder.tracks.selectedTrack.frameCount;
  }} catch (e) {{
    return "error-" + e.name;
  }}
}}
window.addEventListener("load", async () => {{
  const images = Array.from(document.images);
  const counts = await Promise.all(images.map(frameCount));
  const lines = images.map((img, i) => [img.getAttribute("src"),
      img.complete && img.naturalWidth > 0 ? "loaded" : "broken", img.naturalWidth + "x" + img.naturalHeight,
      counts[i]].join(" "));
  document.getElementById("browser-check").textContent = "checked " + lines.length + "\\n" + lines.join("\\n");
}});
</script>
</body></html>
"""


def main():
    outdir = Path(sys.argv[1])
    outdir.mkdir(parents=True, exist_ok=True)
    found = encoders()
    sections = []
    for kind, make in KINDS.items():
        frames = make()
        rows, refused, seen = [], [], {}
        for label, encode in found:
            name = f"{slug(kind)}-{slug(label)}.gif"
            with tempfile.TemporaryDirectory() as scratch:
                try:
                    seconds = encode(frames, outdir / name, Path(scratch))
                except brisolent.Error as error:
                    refused.append(f"{label}: {error}")
                    continue
            size = (outdir / name).stat().st_size
            quality = psnr(outdir / name, frames)
            data = (outdir / name).read_bytes()
            shown = label if data not in seen else f"{label} (the same file as {seen[data]})"
            seen.setdefault(data, label)
            rows.append(f'<tr><td class="name">{html.escape(shown)}</td><td><img src="{name}" width="{W}" '
                        f'height="{H}" alt="{html.escape(kind)}, {html.escape(label)}"></td>'
                        f"<td>{size:,}</td><td>{seconds * 1000:.0f}</td><td>{quality:.1f}</td></tr>")
            print(f"{kind:>16}  {label:<40} {size:>9} bytes {seconds * 1000:7.0f} ms {quality:5.1f} dB")
        note = "".join(f'<p class="refused">Refused by the library: {html.escape(r)}</p>' for r in refused)
        sections.append(f"<h2>{html.escape(kind)}</h2><table><tr><th class=\"name\">encoder and mode</th><th>GIF</th>"
                        f"<th>bytes</th><th>ms</th><th>PSNR dB</th></tr>{''.join(rows)}</table>{note}")
    page = PAGE.format(frames=FRAMES, w=W, h=H, fps=FPS, sections="\n".join(sections))
    (outdir / "index.html").write_text(page, encoding="utf-8")
    print(outdir / "index.html")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Video to GIF: brisolent against ffmpeg's two passes and gifski on the same clips.

Usage: video_peers.py TOOL WORKDIR [GIFSKI]

Each clip is made by ffmpeg's lavfi sources (H.264), then turned into a GIF
320 pixels wide at 15 fps by:
  brisolent   clip.mp4 --width 320 --fps 15
  ffmpeg      palettegen, then paletteuse (two runs, both timed)
  gifski      ffmpeg's PNG frames (timed), then gifski on them
Reported: wall time and CPU time (user + system, every process of the job),
bytes, and PSNR and SSIM (scikit-image, as quality.py) against a reference;
the ratio is of CPU time against brisolent's, steadier than wall time on a
shared machine.

The reference favours no maker's scaler: every source frame is decoded once at
its full size straight to RGB (rgb24, accurate rounding, chroma interpolated
at full resolution on input and output, the stream's own colour matrix), then
shrunk to 320 pixels wide by an exact area average in floating point (each
output pixel the mean of the source area it covers). Each output time k / fps
is scored once: the GIF frame on screen then against the source frame on
screen then. Area-scaling in ffmpeg's scale filter would instead average luma
and chroma in YUV, separately and at their own sizes, which is one of the
makers' own ways to shrink and not what the source looks like on screen.

The last two columns score the same way against the clip's frames before
H.264 (the lavfi source at full size, area-averaged alike). Decoders differ in
how they upsample chroma, and the careful decode above is not always the one
nearest those frames: for clips whose chroma was made by ffmpeg's own RGB to
YUV conversion, its plain decode (chroma repeated, not interpolated) comes
closer. Both columns are shown so that neither choice of decode decides the
ranking unseen.
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import time

import numpy
from PIL import Image
from skimage.metrics import peak_signal_noise_ratio, structural_similarity

WIDTH, FPS = 320, 15
CLIPS = [
    ("testsrc2", "testsrc2=size=640x360:rate=30:duration=6"),
    ("mandelbrot", "mandelbrot=size=640x360:rate=30,trim=duration=6"),
]


def run(commands):
    """Runs each command in turn; returns (wall, cpu) seconds for all of them."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def gif_frames(path):
    """Each frame as shown (RGB arrays) with its start in hundredths."""
    frames = []
    with Image.open(path) as image:
        start = 0
        for index in range(image.n_frames):
            image.seek(index)
            frames.append((start, numpy.asarray(image.convert("RGB"))))
            start += image.info.get("duration", 0) // 10
    return frames


def area_weights(size, out):
    """The (out, size) matrix averaging each output pixel's share of the source."""
    weights = numpy.zeros((out, size))
    scale = size / out
    for j in range(out):
        lo, hi = j * scale, (j + 1) * scale
        for i in range(int(lo), min(int(numpy.ceil(hi)), size)):
            weights[j, i] = min(i + 1, hi) - max(i, lo)
    return weights / weights.sum(axis=1, keepdims=True)


def reference_frames(clip, source=None):
    """The source frame on screen at each output time k / FPS, shrunk by an exact
    area average from a full-size RGB decode, or from the lavfi `source`'s own
    frames before encoding when it is given: (frames, height)."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,r_frame_rate:frame=best_effort_timestamp_time", "-of", "json", clip],
                           check=True, capture_output=True, text=True).stdout
    info = json.loads(probe)
    stream = info["streams"][0]
    width, height = stream["width"], stream["height"]
    num, den = (int(v) for v in stream["r_frame_rate"].split("/"))
    times = sorted(float(f["best_effort_timestamp_time"]) for f in info["frames"])
    times = [t - times[0] for t in times]
    out_height = max(1, round(height * WIDTH / width))
    # Every decoded frame, in presentation order, at full size.
    flags = "bicubic+accurate_rnd+full_chroma_int+full_chroma_inp+bitexact"
    if source is None:
        command = ["-i", clip, "-fps_mode", "passthrough", "-vf",
                   f"scale=w=iw:h=ih:flags={flags}:in_color_matrix=auto:in_range=auto,format=rgb24"]
    else:
        command = ["-f", "lavfi", "-i", source]
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error"] + command + ["-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    frame_bytes = width * height * 3
    count = min(len(raw) // frame_bytes, len(times))
    end = times[count - 1] + den / num
    rows, cols = area_weights(height, out_height), area_weights(width, WIDTH)
    frames, shrunk = [], {}
    k = 0
    while k / FPS < end - 1e-6:
        # The last source frame starting at or before the output time.
        index = max(i for i in range(count) if times[i] <= k / FPS + 1e-6)
        if index not in shrunk:
            full = numpy.frombuffer(raw, numpy.uint8, frame_bytes, index * frame_bytes).reshape(height, width, 3)
            across = numpy.tensordot(full.astype(numpy.float64), cols, axes=([1], [1]))  # (h, c, x)
            shrunk[index] = numpy.tensordot(rows, across, axes=([1], [0])).transpose(0, 2, 1)
        frames.append(shrunk[index])
        k += 1
    return frames, out_height


def score(path, reference, height):
    """Mean PSNR and SSIM over the output times: the GIF frame on screen at each
    against the reference; NaN when the GIF's size differs."""
    shown = gif_frames(path)
    psnrs, ssims = [], []
    for k, ref in enumerate(reference):
        at = k * 100.0 / FPS + 0.5  # delays are whole hundredths
        pixels = [p for start, p in shown if start <= at][-1]
        if pixels.shape != (height, WIDTH, 3):
            return float("nan"), float("nan")
        pixels = pixels.astype(numpy.float64)
        psnrs.append(peak_signal_noise_ratio(ref, pixels, data_range=255))
        ssims.append(structural_similarity(ref, pixels, channel_axis=2, data_range=255))
    return float(numpy.mean(psnrs)), float(numpy.mean(ssims))


def main():
    tool, work = sys.argv[1], sys.argv[2]
    gifski = sys.argv[3] if len(sys.argv) > 3 and os.access(sys.argv[3], os.X_OK) else None
    os.makedirs(work, exist_ok=True)
    print(f"Video to GIF, {WIDTH} px wide at {FPS} fps, from 640x360 30 fps H.264 clips of 6 s")
    print(f"{'clip':<11} {'maker':<10} {'wall s':>7} {'cpu s':>7} {'x cpu':>7} {'bytes':>9} {'PSNR dB':>8} {'SSIM':>7} "
          f"{'src PSNR':>8} {'src SSIM':>7}")
    for name, source in CLIPS:
        clip = os.path.join(work, name + ".mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", clip], check=True)
        reference, height = reference_frames(clip)
        original, _ = reference_frames(clip, source)
        jobs = []
        ours = os.path.join(work, name + "-brisolent.gif")
        jobs.append(("brisolent", ours, [[tool, clip, "--width", str(WIDTH), "--fps", str(FPS), "-q", "-o", ours]]))
        palette = os.path.join(work, name + "-palette.png")
        two_pass = os.path.join(work, name + "-ffmpeg.gif")
        filters = f"fps={FPS},scale={WIDTH}:-1:flags=lanczos"
        jobs.append(("ffmpeg", two_pass, [
            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf", filters + ",palettegen", palette],
            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-i", palette, "-lavfi",
             filters + "[x];[x][1:v]paletteuse", two_pass]]))
        if gifski:
            frames = os.path.join(work, name + "-frames")
            shutil.rmtree(frames, ignore_errors=True)
            os.makedirs(frames)
            out = os.path.join(work, name + "-gifski.gif")
            jobs.append(("gifski", out, [
                ["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf", f"fps={FPS}",
                 os.path.join(frames, "f%04d.png")],
                ["sh", "-c", f"'{gifski}' -q --fps {FPS} --width {WIDTH} -o '{out}' '{frames}'/f*.png"]]))
        base = None
        for maker, out, commands in jobs:
            # Best of three: the machine may be shared.
            best = min((run(commands) for _ in range(3)), key=lambda t: t[1])
            if base is None:
                base = best
            psnr, ssim = score(out, reference, height)
            source_psnr, source_ssim = score(out, original, height)
            print(f"{name:<11} {maker:<10} {best[0]:7.2f} {best[1]:7.2f} {best[1] / base[1]:7.2f} "
                  f"{os.path.getsize(out):9d} {psnr:8.2f} {ssim:7.4f} {source_psnr:8.2f} {source_ssim:7.4f}")
    if not gifski:
        print("gifski: not installed (npm install gifski failed or npm is missing); left out")


if __name__ == "__main__":
    main()

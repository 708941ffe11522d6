#!/usr/bin/python3
"""Video to GIF: brisolent against ffmpeg's two passes and gifski on the same clips.

Usage: video_peers.py TOOL WORKDIR [GIFSKI]

Each clip is made by ffmpeg's lavfi sources (H.264), then turned into a GIF
320 pixels wide at 15 fps by:
  brisolent   clip.mp4 --width 320 --fps 15
  ffmpeg      palettegen, then paletteuse (two runs, both timed)
  gifski      ffmpeg's PNG frames (timed), then gifski on them
Reported: wall time and CPU time (user + system, every process of the job),
bytes, and PSNR against ffmpeg's own decode of the same frames (area-scaled);
the ratio is of CPU time against brisolent's, steadier than wall time on a
shared machine.
"""
import glob
import os
import resource
import shutil
import subprocess
import sys
import time

import numpy
from PIL import Image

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
            frames.append((start, numpy.asarray(image.convert("RGB"), dtype=numpy.float64)))
            start += image.info.get("duration", 0) // 10
    return frames


def psnr(path, reference, height):
    """PSNR of the GIF's frames against the reference frame on screen at each frame's start."""
    frame_bytes = WIDTH * height * 3
    count = len(reference) // frame_bytes
    error, samples = 0.0, 0
    for start, pixels in gif_frames(path):
        if pixels.shape != (height, WIDTH, 3):
            return float("nan")
        index = min(int((start + 0.5) / 100.0 * FPS), count - 1)
        ref = numpy.frombuffer(reference, numpy.uint8, frame_bytes, index * frame_bytes).reshape(height, WIDTH, 3)
        error += float(((pixels - ref) ** 2).sum())
        samples += pixels.size
    return 10 * numpy.log10(255.0 ** 2 / (error / samples))


def main():
    tool, work = sys.argv[1], sys.argv[2]
    gifski = sys.argv[3] if len(sys.argv) > 3 and os.access(sys.argv[3], os.X_OK) else None
    os.makedirs(work, exist_ok=True)
    print(f"Video to GIF, {WIDTH} px wide at {FPS} fps, from 640x360 30 fps H.264 clips of 6 s")
    print(f"{'clip':<11} {'maker':<10} {'wall s':>7} {'cpu s':>7} {'x cpu':>7} {'bytes':>9} {'PSNR dB':>8}")
    for name, source in CLIPS:
        clip = os.path.join(work, name + ".mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", clip], check=True)
        height = 180
        reference = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf",
                                    f"fps={FPS},scale={WIDTH}:{height}:flags=area", "-f", "rawvideo",
                                    "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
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
            quality = psnr(out, reference, height)
            print(f"{name:<11} {maker:<10} {best[0]:7.2f} {best[1]:7.2f} {best[1] / base[1]:7.2f} "
                  f"{os.path.getsize(out):9d} {quality:8.2f}")
    if not gifski:
        print("gifski: not installed (npm install gifski failed or npm is missing); left out")


if __name__ == "__main__":
    main()

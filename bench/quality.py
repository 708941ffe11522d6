#!/usr/bin/python3
"""Scores our adaptive palettes against ffmpeg's two-pass palette and gifski.

Makes clips of its own (photographs, video-like motion, a chart and a
terminal recording) under OUTDIR, runs brisolent_palette_quality over each
with every colour space and dither, runs ffmpeg's palettegen + paletteuse
and gifski (when found), each at its defaults, on the same PNG frames and
decodes their GIFs, and prints mean PSNR and SSIM against the source frames,
bytes and times as a table.

With --encoder (brisolent_encode_pngs), also writes each clip's PNG frames
as one GIF through the encoder object at its defaults (and with each dither
of --encoder-dithers), times the whole run as ffmpeg's is timed, decodes the
GIF with ffmpeg and scores it the same way; then says, clip by clip, whether
the encoder at its defaults matches ffmpeg two-pass on SSIM and PSNR and how
many times faster it ran.

With --tool (the brisolent program), also runs it at its default options on
the PNG files, as a user gets it: two threads (one for a single picture),
the next file decoded while one is encoded. Each program's wall time and
CPU time (user and system, of it and its children) are taken, so that a
loaded machine's figures can be read beside each other.

Usage: quality.py HARNESS OUTDIR [--configs wrgb:none,oklab:diffusion:global,...] [--quality N]
                  [--gifski PATH] [--encoder PATH] [--encoder-dithers ordered,diffusion] [--tool PATH]
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import time

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from skimage import data
from skimage.metrics import peak_signal_noise_ratio, structural_similarity

W, H, FRAMES = 640, 360, 12


def lavfi(source, frames=FRAMES, skip=1.0):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-ss", str(skip),
                          "-frames:v", str(frames), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    size = W * H * 3
    return [np.frombuffer(raw[i * size:(i + 1) * size], np.uint8).reshape(H, W, 3) for i in range(frames)]


def photo(image):
    return [np.asarray(Image.fromarray(image).convert("RGB"))]


def pan():
    big = np.asarray(Image.fromarray(data.astronaut()).resize((1024, 1024), Image.BICUBIC))
    return [big[200 + 6 * i:200 + 6 * i + H, 100 + 14 * i:100 + 14 * i + W].copy() for i in range(FRAMES)]


def chart():
    frames = []
    colors = [(31, 119, 180), (255, 127, 14), (44, 160, 44), (214, 39, 40), (148, 103, 189)]
    font = ImageFont.load_default()
    for f in range(FRAMES):
        image = Image.new("RGB", (W, H), "white")
        draw = ImageDraw.Draw(image)
        for y in range(20, H - 30, 40):
            draw.line([(40, y), (W - 10, y)], fill=(220, 220, 220))
            draw.text((4, y - 6), str((H - 30 - y) * 3), fill=(60, 60, 60), font=font)
        for i in range(20):
            top = H - 30 - int((40 + 13 * ((i * 7 + f * 3) % 19)) * (0.6 + 0.04 * f))
            draw.rectangle([50 + i * 29, max(top, 20), 50 + i * 29 + 20, H - 30], fill=colors[i % 5])
        draw.line([(40, H - 30), (W - 10, H - 30)], fill="black", width=2)
        draw.text((W // 2 - 40, H - 20), "frame %d" % f, fill="black", font=font)
        frames.append(np.asarray(image))
    return frames


def terminal():
    frames = []
    font = ImageFont.load_default()
    palette = [(220, 220, 220), (90, 200, 90), (230, 200, 80), (100, 150, 240), (230, 90, 90)]
    lines = ["$ make test -j2", "[ 42%] Building CXX object src/color/quantize.cpp.o",
             "[ 57%] Linking CXX static library libbrisolent_static.a", "100% tests passed, 0 tests failed out of 312",
             "total 48K drwxr-xr-x 2 user user 4.0K out", "$ ls -la bench/", "warning: unused variable 'x'"]
    for f in range(FRAMES):
        image = Image.new("RGB", (W, H), (24, 24, 32))
        draw = ImageDraw.Draw(image)
        for row in range(28):
            k = row + 2 * f
            draw.text((6, 6 + row * 12), "%4d  %s" % (k, lines[k % len(lines)]), fill=palette[k % 5], font=font)
        draw.rectangle([0, H - 14, W, H], fill=(60, 60, 160))
        draw.text((6, H - 13), "status: frame %d  ok" % f, fill=(255, 255, 255), font=font)
        if f % 2 == 0:
            draw.rectangle([200, 6 + 27 * 12, 206, 6 + 27 * 12 + 10], fill=(240, 240, 240))
        frames.append(np.asarray(image))
    return frames


def smooth():
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    frames = []
    for f in range(FRAMES):
        r = 255 * x / W
        g = 255 * (0.5 + 0.5 * np.sin((x + 3 * y) / 200.0 + f * 0.3))
        b = 255 * y / H * (0.7 + 0.02 * f)
        frames.append(np.clip(np.stack([r, g, b], axis=2), 0, 255).astype(np.uint8))
    return frames


CLIPS = [
    ("photo coffee", "photo", lambda: photo(data.coffee())),
    ("photo astronaut", "photo", lambda: photo(data.astronaut())),
    ("photo chelsea", "photo", lambda: photo(data.chelsea())),
    ("pan astronaut", "video", pan),
    ("testsrc2", "video", lambda: lavfi("testsrc2=s=%dx%d:r=25" % (W, H))),
    ("mandelbrot", "video", lambda: lavfi("mandelbrot=s=%dx%d:r=25" % (W, H), skip=2.0)),
    ("gradients", "video", lambda: lavfi("gradients=s=%dx%d:r=25:speed=0.05:seed=7" % (W, H))),
    ("smooth", "video", smooth),
    ("chart", "flat", chart),
    ("terminal", "flat", terminal),
]


def save_clip(frames, directory):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "frames.rgba"), "wb") as f:
        for i, frame in enumerate(frames):
            Image.fromarray(frame).save(os.path.join(directory, "%04d.png" % i))
            rgba = np.concatenate([frame, np.full(frame.shape[:2] + (1,), 255, np.uint8)], axis=2)
            f.write(rgba.tobytes())


def score(source, result):
    psnrs, ssims, exact = [], [], True
    for a, b in zip(source, result):
        if np.array_equal(a, b):
            psnrs.append(100.0)
            ssims.append(1.0)
            continue
        exact = False
        psnrs.append(peak_signal_noise_ratio(a, b, data_range=255))
        ssims.append(structural_similarity(a, b, channel_axis=2, data_range=255))
    return float(np.mean(psnrs)), float(np.mean(ssims)), exact


def timed(commands):
    """Runs each command in turn; the wall seconds and the CPU seconds of them all."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    outputs = [subprocess.run(c, check=True, capture_output=True, text=True).stdout for c in commands]
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return outputs, seconds, cpu


def run_ours(harness, directory, frames, space, dither, quality, palette_mode):
    h, w = frames[0].shape[:2]
    out = os.path.join(directory, "ours.rgb")
    args = [harness, os.path.join(directory, "frames.rgba"), str(w), str(h), str(len(frames)), out,
            "--space", space, "--dither", dither, "--quality", str(quality), "--palette", palette_mode]
    line = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    fields = dict(item.split("=") for item in line.split())
    raw = np.fromfile(out, np.uint8)
    result = [raw[i * w * h * 3:(i + 1) * w * h * 3].reshape(h, w, 3) for i in range(len(frames))]
    return result, fields


def png_frames(directory):
    return sorted(os.path.join(directory, name) for name in os.listdir(directory)
                  if name[0].isdigit() and name.endswith(".png"))


def run_encoder(encoder, directory, frames, dither):
    """The encoder object on the clip's PNG files; the whole run timed."""
    h, w = frames[0].shape[:2]
    gif = os.path.join(directory, "encoder-%s.gif" % dither)
    (line,), seconds, cpu = timed([[encoder, gif] + png_frames(directory) + ["--dither", dither]])
    fields = dict(item.split("=") for item in line.split())
    result = decode_gif(gif, w, h)
    if len(result) != len(frames):
        sys.exit("our GIF of %s decoded to %d frames, not %d" % (directory, len(result), len(frames)))
    return result, seconds, cpu, os.path.getsize(gif), float(fields["encode_s"])


def run_tool(tool, directory, frames):
    """The brisolent program at its default options on the clip's PNG files."""
    h, w = frames[0].shape[:2]
    gif = os.path.join(directory, "tool.gif")
    _, seconds, cpu = timed([[tool, "-o", gif] + png_frames(directory)])
    result = decode_gif(gif, w, h)
    if len(result) != len(frames):
        sys.exit("the tool's GIF of %s decoded to %d frames, not %d" % (directory, len(result), len(frames)))
    return result, seconds, cpu, os.path.getsize(gif)


def run_ffmpeg(directory, frames):
    h, w = frames[0].shape[:2]
    pattern = os.path.join(directory, "%04d.png")
    pal, gif = os.path.join(directory, "pal.png"), os.path.join(directory, "ffmpeg.gif")
    _, seconds, cpu = timed([["ffmpeg", "-v", "error", "-y", "-i", pattern, "-vf", "palettegen", pal],
                             ["ffmpeg", "-v", "error", "-y", "-i", pattern, "-i", pal, "-lavfi", "paletteuse", gif]])
    result = decode_gif(gif, w, h)
    if len(result) != len(frames):
        sys.exit("ffmpeg's GIF decoded to %d frames, not %d" % (len(result), len(frames)))
    return result, seconds, cpu, os.path.getsize(gif)


def decode_gif(gif, w, h):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", gif, "-fps_mode", "passthrough", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    return [np.frombuffer(raw[i * w * h * 3:(i + 1) * w * h * 3], np.uint8).reshape(h, w, 3)
            for i in range(len(raw) // (w * h * 3))]


def run_gifski(gifski, directory, frames):
    """gifski at its defaults; None when its GIF does not have one frame per source frame."""
    h, w = frames[0].shape[:2]
    gif = os.path.join(directory, "gifski.gif")
    pngs = png_frames(directory)
    # It makes no animation of one picture: a photograph is given twice and
    # its first frame scored.
    _, seconds, cpu = timed([[gifski, "--quiet", "-o", gif] + (pngs * 2 if len(pngs) == 1 else pngs)])
    result = decode_gif(gif, w, h)[:len(frames)]
    if len(result) != len(frames):
        return None
    return result, seconds, cpu, os.path.getsize(gif)


def find_gifski(given):
    for path in (given, shutil.which("gifski")):
        if path and os.access(path, os.X_OK):
            return path
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("outdir")
    parser.add_argument("--configs", default="wrgb:none,wrgb:ordered,wrgb:diffusion,oklab:none,oklab:ordered,"
                        "oklab:diffusion,rgb:none,wrgb:none:global",
                        help="space:dither[:palette] for each run of ours")
    parser.add_argument("--quality", type=int, default=80)
    parser.add_argument("--palette", default="reuse")
    parser.add_argument("--clips", default="")
    parser.add_argument("--gifski", default="", help="the gifski program (npm package gifski); found when left out")
    parser.add_argument("--encoder", default="", help="brisolent_encode_pngs: the encoder object end to end")
    parser.add_argument("--encoder-dithers", default="ordered,diffusion",
                        help="dithers the encoder also runs with, beside its default")
    parser.add_argument("--tool", default="", help="the brisolent program, run at its default options")
    args = parser.parse_args()
    configs = [(c.split(":") + [args.palette])[:3] for c in args.configs.split(",")]
    wanted = set(args.clips.split(",")) if args.clips else None
    gifski = find_gifski(args.gifski)

    rows = []
    for name, kind, make in CLIPS:
        if wanted and name not in wanted:
            continue
        directory = os.path.join(args.outdir, name.replace(" ", "_"))
        # Kept from the first run: ffmpeg's gradients source differs from run
        # to run even with a seed.
        if os.path.exists(os.path.join(directory, "frames.rgba")):
            frames = [np.asarray(Image.open(os.path.join(directory, name)).convert("RGB"))
                      for name in sorted(os.listdir(directory)) if name[0].isdigit() and name.endswith(".png")]
        else:
            frames = make()
            save_clip(frames, directory)
        result, seconds, cpu, size = run_ffmpeg(directory, frames)
        psnr, ssim, exact = score(frames, result)
        rows.append(dict(clip=name, kind=kind, config="ffmpeg two-pass", psnr=psnr, ssim=ssim, exact=exact,
                         bytes=size, seconds=seconds, cpu=cpu))
        if gifski:
            peer = run_gifski(gifski, directory, frames)
            if peer is not None:
                result, seconds, cpu, size = peer
                psnr, ssim, exact = score(frames, result)
                rows.append(dict(clip=name, kind=kind, config="gifski", psnr=psnr, ssim=ssim, exact=exact,
                                 bytes=size, seconds=seconds, cpu=cpu))
        if args.tool:
            result, seconds, cpu, size = run_tool(args.tool, directory, frames)
            psnr, ssim, exact = score(frames, result)
            rows.append(dict(clip=name, kind=kind, config="tool default", psnr=psnr, ssim=ssim, exact=exact,
                             bytes=size, seconds=seconds, cpu=cpu))
        if args.encoder:
            for dither in ["default"] + [d for d in args.encoder_dithers.split(",") if d]:
                result, seconds, cpu, size, encode_s = run_encoder(args.encoder, directory, frames, dither)
                psnr, ssim, exact = score(frames, result)
                rows.append(dict(clip=name, kind=kind, config="encoder " + dither, psnr=psnr, ssim=ssim,
                                 exact=exact, bytes=size, seconds=seconds, cpu=cpu, encode_s=encode_s))
        for space, dither, palette_mode in configs:
            result, fields = run_ours(args.harness, directory, frames, space, dither, args.quality, palette_mode)
            psnr, ssim, exact = score(frames, result)
            rows.append(dict(clip=name, kind=kind, config="%s %s%s" % (space, dither, "" if palette_mode == args.palette else " " + palette_mode), psnr=psnr, ssim=ssim,
                             exact=exact, bytes=int(fields["lzw_bytes"]) + 768 * int(fields["palettes"]),
                             seconds=float(fields["quantize_s"]) + float(fields["remap_s"]) + float(fields["fit_s"]),
                             quantize_mpx=float(fields["quantize_mpx_s"]), palettes=int(fields["palettes"])))
        for row in rows:
            if row["clip"] == name:
                print("%-16s %-18s PSNR %6.2f SSIM %.4f %s bytes %8d  %.3f s %s" % (
                    row["clip"], row["config"], row["psnr"], row["ssim"], "exact" if row["exact"] else "     ",
                    row["bytes"], row["seconds"],
                    "quantiser %.0f Mpx/s, %d palettes" % (row["quantize_mpx"], row["palettes"])
                    if "quantize_mpx" in row else ""), flush=True)
    with open(os.path.join(args.outdir, "quality.json"), "w") as f:
        json.dump(rows, f, indent=1)
    print_table(rows)
    if args.encoder:
        print_goals(rows)
    if args.tool:
        print_tool(rows)


def print_table(rows):
    """One line a clip, PSNR / SSIM / kilobytes for each configuration."""
    names = []
    for row in rows:
        if row["config"] not in names:
            names.append(row["config"])
    print("\nPSNR dB / SSIM / kB (ours: LZW bytes of 8-bit indices plus 768 a palette; peers: their GIF)")
    print("| clip | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for clip in dict.fromkeys(row["clip"] for row in rows):
        cells = []
        for name in names:
            row = next((r for r in rows if r["clip"] == clip and r["config"] == name), None)
            if row is None:
                cells.append("")
            elif row["exact"]:
                cells.append("exact / %.0f" % (row["bytes"] / 1000))
            else:
                cells.append("%.2f / %.4f / %.0f" % (row["psnr"], row["ssim"], row["bytes"] / 1000))
        print("| %s | %s |" % (clip, " | ".join(cells)))
    print("\nQuantiser, Mpixel/s of frames given a new palette (median over clips of more than 256 colours):")
    for name in names:
        speeds = sorted(r["quantize_mpx"] for r in rows
                        if r["config"] == name and not r["exact"] and "quantize_mpx" in r)
        if speeds:
            print("  %-22s %.0f" % (name, speeds[len(speeds) // 2]))


def print_goals(rows):
    """The encoder object at its defaults against ffmpeg two-pass, clip by clip: the whole run's time from
    the same PNG files, and whether SSIM and PSNR are at least ffmpeg's on photographs and video."""
    print("\nEncoder object at its defaults (whole run from PNG files) against ffmpeg two-pass and gifski:")
    print("| clip | ours PSNR / SSIM / kB | ffmpeg PSNR / SSIM / kB | gifski PSNR / SSIM / kB "
          "| ours s (encoder s) | ffmpeg s | gifski s | faster than ffmpeg | quality >= ffmpeg |")
    print("|---|---|---|---|---|---|---|---|---|")

    def cell(row):
        if row is None:
            return "-"
        if row["exact"]:
            return "exact / %.0f" % (row["bytes"] / 1000)
        return "%.2f / %.4f / %.0f" % (row["psnr"], row["ssim"], row["bytes"] / 1000)

    for clip in dict.fromkeys(row["clip"] for row in rows):
        find = lambda config: next((r for r in rows if r["clip"] == clip and r["config"] == config), None)
        ours, ffmpeg, gifski = find("encoder default"), find("ffmpeg two-pass"), find("gifski")
        if ours is None or ffmpeg is None:
            continue
        if ours["kind"] == "flat":
            verdict = "exact" if ours["exact"] else "NOT EXACT"
        else:
            good = ours["exact"] or (ours["ssim"] >= ffmpeg["ssim"] and ours["psnr"] >= ffmpeg["psnr"])
            verdict = "yes" if good else "NO"
        print("| %s | %s | %s | %s | %.3f (%.3f) | %.3f | %s | %.1fx | %s |" % (
            clip, cell(ours), cell(ffmpeg), cell(gifski), ours["seconds"], ours["encode_s"], ffmpeg["seconds"],
            "%.3f" % gifski["seconds"] if gifski else "-", ffmpeg["seconds"] / ours["seconds"], verdict))


def print_tool(rows):
    """The program at its default options against ffmpeg two-pass and gifski, clip by clip: wall and CPU
    seconds from the same PNG files, and how many times each peer's they are."""
    print("\nThe brisolent program at its defaults (2 threads, 1 for a single picture, next file decoded ahead) "
          "against ffmpeg two-pass "
          "and gifski:")
    print("| clip | ours PSNR / SSIM / kB | ours wall / CPU s | ffmpeg wall / CPU s | gifski wall / CPU s "
          "| ffmpeg / ours wall, CPU | gifski / ours wall, CPU |")
    print("|---|---|---|---|---|---|---|")
    for clip in dict.fromkeys(row["clip"] for row in rows):
        find = lambda config: next((r for r in rows if r["clip"] == clip and r["config"] == config), None)
        ours, ffmpeg, gifski = find("tool default"), find("ffmpeg two-pass"), find("gifski")
        if ours is None:
            continue
        quality = ("exact / %.0f" % (ours["bytes"] / 1000) if ours["exact"]
                   else "%.2f / %.4f / %.0f" % (ours["psnr"], ours["ssim"], ours["bytes"] / 1000))
        times = lambda row: "%.3f / %.3f" % (row["seconds"], row["cpu"]) if row else "-"
        ratios = lambda row: ("%.1fx, %.1fx" % (row["seconds"] / ours["seconds"], row["cpu"] / max(ours["cpu"], 1e-3))
                              if row else "-")
        print("| %s | %s | %s | %s | %s | %s | %s |" % (clip, quality, times(ours), times(ffmpeg), times(gifski),
                                                      ratios(ffmpeg), ratios(gifski)))


if __name__ == "__main__":
    main()

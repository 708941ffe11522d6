#!/usr/bin/env python3
"""An animated matplotlib chart saved through brisolent.save, beside PillowWriter.

    make build
    BRISOLENT_LIBRARY=build/libbrisolent.so PYTHONPATH=python python3 examples/python/chart.py out/

Writes OUT/chart-brisolent.gif and OUT/chart-pillowwriter.gif, and prints the
size of each, the time each took, and how close what a viewer sees is to the
drawn frames (mean PSNR). Both times include drawing the frames; brisolent's
line also gives the encoding alone.
"""

import argparse
import time
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.animation import FuncAnimation, PillowWriter  # noqa: E402
from PIL import Image  # noqa: E402

import brisolent  # noqa: E402


def make_chart(frames: int):
    """A figure and its animation: two travelling waves and their sum, filled."""
    fig, ax = plt.subplots(figsize=(6, 4), dpi=80)
    x = np.linspace(0, 4 * np.pi, 400)
    (wave,) = ax.plot(x, np.sin(x), color="tab:blue", label="sin(x - t)")
    (echo,) = ax.plot(x, np.cos(x), color="tab:orange", label="0.6 cos(2x + t)")
    fill = [ax.fill_between(x, 0, 0, color="tab:green", alpha=0.3)]
    ax.set_ylim(-1.8, 1.8)
    ax.set_xlim(x[0], x[-1])
    ax.grid(True, alpha=0.4)
    ax.legend(loc="upper right")
    title = ax.set_title("")

    def update(i):
        t = 2 * np.pi * i / frames
        a, b = np.sin(x - t), 0.6 * np.cos(2 * x + t)
        wave.set_ydata(a)
        echo.set_ydata(b)
        fill[0].remove()
        fill[0] = ax.fill_between(x, 0, a + b, color="tab:green", alpha=0.3)
        title.set_text(f"t = {t:4.2f}")
        return wave, echo, fill[0], title

    return fig, FuncAnimation(fig, update, frames=frames, blit=False), update


def rendered_frames(fig, update, frames: int):
    """Each frame as an H x W x 4 array, drawn the way the animation draws it."""
    out = []
    for i in range(frames):
        update(i)
        fig.canvas.draw()
        out.append(np.asarray(fig.canvas.buffer_rgba()).copy())
    return out


def psnr(path: Path, frames) -> float:
    """Mean PSNR in dB of each decoded frame against the drawn one; fails on a wrong frame count."""
    values = []
    with Image.open(path) as gif:
        if gif.n_frames != len(frames):
            raise SystemExit(f"{path}: {gif.n_frames} frames, not {len(frames)}")
        for i, frame in enumerate(frames):
            gif.seek(i)
            shown = np.asarray(gif.convert("RGB"), np.float64)
            error = np.mean((shown - frame[:, :, :3]) ** 2)
            values.append(99.0 if error == 0 else 10 * np.log10(255.0**2 / error))
    return float(np.mean(values))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out", type=Path, help="directory for the two GIFs")
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--fps", type=float, default=20)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)

    fig, animation, update = make_chart(args.frames)
    start = time.perf_counter()
    frames = rendered_frames(fig, update, args.frames)
    drawn = time.perf_counter()
    ours = args.out / "chart-brisolent.gif"
    brisolent.save(ours, frames, fps=args.fps)
    done = time.perf_counter()

    theirs = args.out / "chart-pillowwriter.gif"
    pillow_start = time.perf_counter()
    animation.save(theirs, writer=PillowWriter(fps=args.fps))
    pillow_done = time.perf_counter()
    plt.close(fig)

    width, height = frames[0].shape[1], frames[0].shape[0]
    print(f"{args.frames} frames of {width}x{height} at {args.fps:g} fps")
    print(f"  brisolent.save  {ours.stat().st_size:>9} bytes  {done - start:6.2f} s  {psnr(ours, frames):5.1f} dB"
          f"  (drawing {drawn - start:.2f} s, encoding {done - drawn:.2f} s)  {ours}")
    print(f"  PillowWriter    {theirs.stat().st_size:>9} bytes  {pillow_done - pillow_start:6.2f} s"
          f"  {psnr(theirs, frames):5.1f} dB  (drawing included)  {theirs}")


if __name__ == "__main__":
    main()

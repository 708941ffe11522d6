"""Shared pictures and the decoder that reads back what the package writes."""

import io
import os
import sys
from pathlib import Path
from typing import List

import numpy as np
import pytest
from PIL import Image

# The package from this checkout, unless an installed one is being tested.
if not os.environ.get("BRISOLENT_TEST_INSTALLED"):
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))


def decode(gif: bytes) -> List[np.ndarray]:
    """What a viewer shows for each frame: H x W x 4 RGBA, composited by Pillow."""
    with Image.open(io.BytesIO(gif)) as image:
        assert image.format == "GIF"
        frames = []
        for index in range(image.n_frames):
            image.seek(index)
            frames.append(np.asarray(image.convert("RGBA")))
        return frames


def gif_info(gif: bytes) -> dict:
    """Pillow's view of the file: frame count, each frame's duration in ms, the loop count."""
    with Image.open(io.BytesIO(gif)) as image:
        durations = []
        for index in range(image.n_frames):
            image.seek(index)
            durations.append(image.info.get("duration"))
        return {"frames": image.n_frames, "durations": durations, "loop": image.info.get("loop"), "size": image.size}


def few_colors(height: int, width: int, colors: int = 40, seed: int = 1) -> np.ndarray:
    """H x W x 3 of `colors` clearly distinct colours in a pattern without symmetry."""
    rng = np.random.default_rng(seed)
    palette = rng.choice(256, size=(colors, 3)).astype(np.uint8)
    palette[:, 0] = np.arange(colors) * (256 // colors)  # distinct even if the draw repeats
    return palette[rng.integers(0, colors, size=(height, width))]


def many_colors(height: int, width: int, shift: int = 0) -> np.ndarray:
    """A smooth gradient of far more than 256 colours."""
    y, x = np.mgrid[0:height, 0:width]
    return np.stack(
        [(x * 255 // max(width - 1, 1) + shift) % 256, y * 255 // max(height - 1, 1), (x + y + shift) * 2 % 256],
        axis=-1,
    ).astype(np.uint8)


def psnr(a: np.ndarray, b: np.ndarray) -> float:
    error = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if error == 0 else 10 * np.log10(255.0**2 / error)


@pytest.fixture
def picture() -> np.ndarray:
    return few_colors(17, 23)

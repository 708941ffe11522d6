"""What the package writes, read back with Pillow: every input kind, every output, animation records."""

import io
import threading

import numpy as np
import pytest
from PIL import Image

import brisolent
from conftest import decode, few_colors, gif_info, many_colors, psnr


def encode(pixels, **frame_options) -> bytes:
    with brisolent.Encoder(None) as gif:
        gif.add_frame(pixels, **frame_options)
    return gif.getvalue()


def indexed(picture):
    """The picture as palette indices and an RGB palette."""
    colors, indices = np.unique(picture.reshape(-1, 3), axis=0, return_inverse=True)
    return indices.reshape(picture.shape[:2]).astype(np.uint8), colors


# Each way of handing over the same picture; the RGB ones must give the same bytes.
DIRECT_INPUTS = {
    "rgb array": lambda p: ({"pixels": p}),
    "rgba array": lambda p: ({"pixels": np.dstack([p, np.full(p.shape[:2], 255, np.uint8)])}),
    "bgr array": lambda p: ({"pixels": np.ascontiguousarray(p[:, :, ::-1]), "format": "bgr"}),
    "bgra array": lambda p: ({"pixels": np.dstack([p[:, :, ::-1], np.full(p.shape[:2], 200, np.uint8)]),
                               "format": "bgra"}),
    "rows bottom-up": lambda p: ({"pixels": np.flipud(np.flipud(p).copy())}),  # a negative row stride
    "rows with padding": lambda p: ({"pixels": np.pad(p, ((0, 0), (0, 9), (0, 0)))[:, : p.shape[1]]}),
    "channels strided": lambda p: ({"pixels": np.asfortranarray(p)}),  # copied before the call
    "bytes with shape": lambda p: ({"pixels": p.tobytes(), "shape": p.shape}),
    "bytearray with shape": lambda p: ({"pixels": bytearray(p.tobytes()), "shape": p.shape}),
    "memoryview rgba": lambda p: ({"pixels": memoryview(np.dstack([p, np.full(p.shape[:2], 255, np.uint8)]).tobytes()),
                                    "shape": p.shape[:2] + (4,)}),
    "pillow rgb": lambda p: ({"pixels": Image.fromarray(p, "RGB")}),
    "pillow rgba": lambda p: ({"pixels": Image.fromarray(p, "RGB").convert("RGBA")}),
    "pillow rgbx": lambda p: ({"pixels": Image.fromarray(p, "RGB").convert("RGBX")}),  # converted to RGB
}


@pytest.mark.parametrize("kind", DIRECT_INPUTS)
def test_every_input_kind_gives_the_same_gif(kind, picture):
    expected = encode(picture)
    gif = encode(**DIRECT_INPUTS[kind](picture))
    (frame,) = decode(gif)
    np.testing.assert_array_equal(frame[:, :, :3], picture)
    assert (frame[:, :, 3] == 255).all()
    assert gif == expected


def _pillow_p(indices, palette):
    image = Image.frombytes("P", indices.shape[::-1], indices.tobytes())
    image.putpalette(palette.tobytes())
    return image


@pytest.mark.parametrize(
    "make",
    [
        lambda ix, pal: {"pixels": ix, "palette": pal},
        lambda ix, pal: {"pixels": ix, "palette": [tuple(c) + (255,) for c in pal.tolist()]},
        lambda ix, pal: {"pixels": ix, "palette": pal.tobytes()},
        lambda ix, pal: {"pixels": ix.tobytes(), "shape": ix.shape, "palette": pal},
        lambda ix, pal: {"pixels": _pillow_p(ix, pal)},
    ],
    ids=["array + array palette", "array + RGBA rows", "array + RGB bytes", "bytes + shape", "pillow P"],
)
def test_indexed_frames_keep_their_colours(make, picture):
    indices, palette = indexed(picture)
    (frame,) = decode(encode(**make(indices, palette)))
    np.testing.assert_array_equal(frame[:, :, :3], picture)


def test_alpha_below_half_is_transparent_and_palette_alpha_zero_too(picture):
    rgba = np.dstack([picture, np.full(picture.shape[:2], 255, np.uint8)])
    rgba[::3, ::2, 3] = 127  # transparent
    rgba[1::3, ::2, 3] = 128  # opaque
    (frame,) = decode(encode(rgba))
    np.testing.assert_array_equal(frame[:, :, 3] == 0, rgba[:, :, 3] < 128)
    opaque = frame[:, :, 3] == 255
    np.testing.assert_array_equal(frame[opaque][:, :3], picture[opaque])

    indices = np.array([[0, 1], [1, 0]], np.uint8)
    (frame,) = decode(encode(indices, palette=[(10, 20, 30, 0), (200, 100, 50, 255)]))
    np.testing.assert_array_equal(frame[:, :, 3], [[0, 255], [255, 0]])
    np.testing.assert_array_equal(frame[0, 1, :3], [200, 100, 50])

    # A Pillow P image's transparency: one index, or an alpha per entry.
    for transparency in (1, b"\xff\x00\xff"):
        image = _pillow_p(np.array([[0, 1, 2], [2, 1, 0]], np.uint8), np.array([[9, 9, 9], [1, 2, 3], [250, 0, 0]], np.uint8))
        image.info["transparency"] = transparency
        (frame,) = decode(encode(image))
        np.testing.assert_array_equal(frame[:, :, 3], [[255, 0, 255], [255, 0, 255]])
        np.testing.assert_array_equal(frame[1, 0, :3], [250, 0, 0])


class ShortWriter(io.RawIOBase):
    """A raw file that takes at most 7 bytes per call."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, chunk):
        taken = bytes(chunk[:7])
        self.data += taken
        return len(taken)


class NoneWriter:
    """A file-like object whose write returns None, as many do."""

    def __init__(self):
        self.parts = []

    def write(self, chunk):
        self.parts.append(bytes(chunk))


def test_every_output_gets_the_same_bytes(tmp_path):
    frames = [many_colors(30, 40, shift) for shift in (0, 40, 80)]
    expected = brisolent.save(None, frames)
    assert expected[:6] == b"GIF89a" and expected[-1:] == b"\x3b"

    path = tmp_path / "out.gif"
    assert brisolent.save(path, frames) is None
    assert path.read_bytes() == expected
    brisolent.save(str(tmp_path / "str.gif"), frames)
    assert (tmp_path / "str.gif").read_bytes() == expected

    for target, written in [
        (io.BytesIO(), lambda t: t.getvalue()),
        (ShortWriter(), lambda t: bytes(t.data)),
        (NoneWriter(), lambda t: b"".join(t.parts)),
    ]:
        brisolent.save(target, frames)
        assert written(target) == expected, type(target).__name__

    with open(tmp_path / "raw.gif", "wb", buffering=0) as raw:
        brisolent.save(raw, frames)
    assert (tmp_path / "raw.gif").read_bytes() == expected


def test_animation_records_and_deep_frames():
    frames = [many_colors(48, 64, shift) for shift in range(0, 200, 40)]
    for loop, expected_loop in [(0, 0), (3, 3), (-1, None)]:
        gif = brisolent.save(None, frames, fps=25, loop=loop)
        info = gif_info(gif)
        assert info["frames"] == len(frames)
        assert info["durations"] == [40] * len(frames)
        assert info["loop"] == expected_loop
        assert info["size"] == (64, 48)
    for shown, original in zip(decode(gif), frames):
        assert psnr(shown[:, :, :3], original) > 20  # reduced onto a palette, but the same picture


@pytest.mark.parametrize("options", [{"dither": "ordered"}, {"dither": "diffusion"}, {"palette": "cube"},
                                     {"palette": "popularity"}, {"colors": 16}])
def test_palette_and_dither_modes_reach_the_library(options):
    frame = many_colors(40, 40)
    default = brisolent.save(None, [frame])
    assert brisolent.save(None, [frame], palette="adaptive", dither="none") == default
    gif = brisolent.save(None, [frame], **options)
    assert gif != default
    assert psnr(decode(gif)[0][:, :, :3], frame) > 20


def test_a_smaller_frame_is_drawn_over_the_screen(picture):
    small = few_colors(5, 6, colors=8, seed=7)
    with brisolent.Encoder(None) as gif:
        gif.add_frame(picture, delay=7)
        gif.add_frame(small, delay=3, x=4, y=9)
    first, second = decode(gif.getvalue())
    assert gif_info(gif.getvalue())["durations"] == [70, 30]
    expected = picture.copy()
    expected[9:14, 4:10] = small
    np.testing.assert_array_equal(first[:, :, :3], picture)
    np.testing.assert_array_equal(second[:, :, :3], expected)


def test_save_takes_fps_or_delay_and_a_screen_size(picture):
    gif = brisolent.save(None, [picture, picture[::-1]], delay=13, size=(30, 20))
    info = gif_info(gif)
    assert info["durations"] == [130, 130] and info["size"] == (30, 20)
    assert gif_info(brisolent.save(None, [picture]))["durations"] == [100]  # 10 frames per second
    with pytest.raises(ValueError):
        brisolent.save(None, [picture], fps=10, delay=10)
    with pytest.raises(ValueError):
        brisolent.save(None, [picture], fps=0)


def test_encoders_on_threads_write_what_they_write_alone():
    frames = [many_colors(64, 96, shift) for shift in range(0, 120, 30)]
    alone = brisolent.save(None, frames)
    results = [None] * 4

    def work(slot):
        results[slot] = brisolent.save(None, frames)

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [alone] * len(results)

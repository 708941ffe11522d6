"""Failures: the library's refusals as brisolent.Error with its text, output failures, abandoned files,
and arguments that never reach the library."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import brisolent
from conftest import decode, few_colors


# Values no version of the library takes: each must come back as the library's refusal.
@pytest.mark.parametrize(
    "options",
    [{"palette": 99}, {"dither": -1}, {"colors": -5}, {"quality": 500}, {"optimize": -7}, {"max_error": -1},
     {"threads": -2}, {"loop": -2}],
    ids=lambda o: next(iter(o)),
)
def test_refused_options_raise_the_library_text(options):
    with pytest.raises(brisolent.Error) as raised:
        brisolent.Encoder(None, **options)
    (name, value), = options.items()
    assert raised.value.code > 0
    assert raised.value.reason  # brisolent_strerror's name for the code
    assert name in str(raised.value) and str(value) in str(raised.value)  # the field and the value handed over


def test_a_refused_frame_says_why_and_leaves_the_encoder_usable(picture):
    with brisolent.Encoder(None, size=(23, 17)) as gif:
        with pytest.raises(brisolent.Error) as raised:
            gif.add_frame(few_colors(10, 10), x=20, y=0)  # beyond the screen's right edge
        assert "10x10" in str(raised.value) and "23x17" in str(raised.value), str(raised.value)
        for palette in ([], [(0, 0, 0)] * 257):
            with pytest.raises(brisolent.Error):
                gif.add_frame(np.zeros((2, 2), np.uint8), palette=palette)
        gif.add_frame(picture)
    (frame,) = decode(gif.getvalue())
    np.testing.assert_array_equal(frame[:, :, :3], picture)


class FailingFile:
    def __init__(self):
        self.calls = 0

    def write(self, chunk):
        self.calls += 1
        raise OSError(28, "No space left on device")


def test_an_output_failure_is_raised_with_its_cause_and_sticks():
    # Ten frames of noise are megabytes: an encoder whose memory stays a few
    # frames' worth writes, and so fails, before the last of them.
    noise = np.random.default_rng(0).integers(0, 256, (300, 400, 3), dtype=np.uint8)
    target = FailingFile()
    gif = brisolent.Encoder(target)
    with pytest.raises(brisolent.Error) as raised:
        for _ in range(10):
            gif.add_frame(noise)
    assert isinstance(raised.value.__cause__, OSError)
    assert "No space left on device" in str(raised.value)
    assert target.calls == 1
    for later in (lambda: gif.add_frame(noise), gif.close):  # every later call fails, writing nothing
        with pytest.raises(brisolent.Error) as again:
            later()
        assert again.value.code == raised.value.code
    assert target.calls == 1 and gif.closed


def test_a_keyboard_interrupt_in_the_output_comes_through_as_itself(picture):
    class Interrupting:
        def write(self, chunk):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        with brisolent.Encoder(Interrupting()) as gif:
            gif.add_frame(picture)
    assert gif.closed


def test_leaving_with_an_exception_abandons_the_file(tmp_path, picture):
    path = tmp_path / "kept.gif"
    path.write_bytes(b"the old file")
    with pytest.raises(RuntimeError):
        with brisolent.Encoder(path) as gif:
            gif.add_frame(picture)
            raise RuntimeError("stop")
    assert path.read_bytes() == b"the old file"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.gif"]

    missing = tmp_path / "missing" / "out.gif"
    with pytest.raises(brisolent.Error) as raised:
        with brisolent.Encoder(missing) as gif:
            gif.add_frame(picture)
    assert str(raised.value)
    assert not missing.exists()


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda g: g.add_frame(np.zeros((4, 4, 3), np.float32)), TypeError),
        (lambda g: g.add_frame(np.zeros((4, 4, 2), np.uint8)), ValueError),
        (lambda g: g.add_frame(np.zeros((4, 4), np.uint8)), ValueError),  # indices without a palette
        (lambda g: g.add_frame(np.zeros((4, 4, 3), np.uint8), format="rgba"), ValueError),
        (lambda g: g.add_frame(b"\0" * 47, shape=(4, 4, 3)), ValueError),
        (lambda g: g.add_frame(b"\0" * 48), TypeError),  # bytes without a shape
        (lambda g: g.add_frame(np.zeros((2, 2), np.uint8), palette=b"\0\0\0\0"), ValueError),
        (lambda g: g.add_frame(np.zeros((2, 2), np.uint8), palette=[(0, 0, 256)]), ValueError),
        (lambda g: g.add_frame(np.zeros((4, 4, 3), np.uint8), delay=-1), ValueError),
        (lambda g: g.add_frame(np.zeros((4, 4, 3), np.uint8), x=2**32), ValueError),
        (lambda g: g.getvalue(), ValueError),  # not finished
    ],
    ids=["float pixels", "two channels", "indices without a palette", "rgba on three channels", "short bytes",
         "bytes without a shape", "palette bytes not triples", "palette value 256", "negative delay", "x beyond 32 bits",
         "getvalue unfinished"],
)
def test_frame_arguments_that_cannot_reach_the_library(call, error):
    gif = brisolent.Encoder(None)
    with pytest.raises(error):
        call(gif)
    gif.abandon()


def test_encoder_arguments_and_a_closed_encoder(tmp_path):
    for bad in ({"palette": "sepia"}, {"dither": "lots"}):
        with pytest.raises(ValueError):
            brisolent.Encoder(None, **bad)
    with pytest.raises(TypeError):
        brisolent.Encoder(42)
    with brisolent.Encoder(tmp_path / "out.gif") as to_file:
        to_file.add_frame(np.zeros((4, 4, 3), np.uint8))
    with pytest.raises(ValueError):
        to_file.add_frame(np.zeros((4, 4, 3), np.uint8))  # closed
    with pytest.raises(ValueError):
        to_file.getvalue()  # only Encoder(None) keeps the GIF
    to_file.close()  # closing again does nothing


def run_python(code, env, cwd):
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True, timeout=60)


def test_the_library_is_found_where_the_package_says(tmp_path):
    """BRISOLENT_LIBRARY first (and alone when set), then a library next to the package."""
    import brisolent._library as binding

    built = os.environ.get("BRISOLENT_LIBRARY") or binding.library()._name
    package = Path(brisolent.__file__).resolve().parent
    copy = tmp_path / "site" / "brisolent"
    shutil.copytree(package, copy, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(built, copy / "libbrisolent.so")
    env = {k: v for k, v in os.environ.items() if k not in ("BRISOLENT_LIBRARY", "PYTHONPATH")}
    env.update(PYTHONPATH=str(tmp_path / "site"), PYTHONDONTWRITEBYTECODE="1", BRISOLENT_TEST_INSTALLED="1")

    code = "import brisolent, brisolent._library as b, numpy as np; " \
           "print(brisolent.save(None, [np.zeros((2, 2, 3), np.uint8)])[:6].decode(), b.library()._name)"
    beside = run_python(code, env, tmp_path)
    assert beside.returncode == 0, beside.stderr
    assert beside.stdout.split() == ["GIF89a", str(copy / "libbrisolent.so")]

    env["BRISOLENT_LIBRARY"] = str(tmp_path / "nowhere.so")
    missing = run_python(code, env, tmp_path)
    assert missing.returncode != 0
    assert "LibraryNotFound" in missing.stderr and "BRISOLENT_LIBRARY" in missing.stderr
    assert "nowhere.so" in missing.stderr

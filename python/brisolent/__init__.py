"""Animated GIFs from NumPy arrays, Pillow images or raw pixels.

A thin layer over the Brisolent shared library (its encoder object), loaded
with ctypes from, in order: the path in the ``BRISOLENT_LIBRARY`` environment
variable; a library file next to this package; the system's library path.

    import numpy as np
    import brisolent

    frames = [np.full((120, 160, 3), (i * 25, 80, 200 - i * 20), np.uint8) for i in range(10)]
    brisolent.save("out.gif", frames, fps=10)

    with brisolent.Encoder(None, loop=0) as gif:       # None: keep the GIF in memory
        for frame in frames:
            gif.add_frame(frame, delay=5)               # hundredths of a second
    data = gif.getvalue()

Every failure the library reports raises :class:`Error` with the library's
text; arguments that cannot be handed to the library at all (a float array, a
shape that does not match the bytes) raise ``TypeError`` or ``ValueError``.
"""

from __future__ import annotations

import ctypes
import os
from typing import Any, BinaryIO, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from . import _library
from ._library import LibraryNotFound

__all__ = ["Encoder", "Error", "LibraryNotFound", "save", "PALETTES", "DITHERS", "__version__"]
__version__ = "1.0.0"

#: Palette modes by name: how frames with more colours than a table holds lose
#: colours. "default" is "adaptive": a palette made for the frame's colours and
#: kept for the frames after it while it still serves them.
PALETTES: Mapping[str, int] = {"default": 0, "cube": 1, "popularity": 2, "adaptive": 3}
#: Dither modes by name.
DITHERS: Mapping[str, int] = {"default": 0, "none": 1, "ordered": 2, "diffusion": 3}

_FORMATS = {"rgba": _library.RGBA8, "bgra": _library.BGRA8, "rgb": _library.RGB8, "bgr": _library.BGR8}
_CHANNELS = {_library.RGBA8: 4, _library.BGRA8: 4, _library.RGB8: 3, _library.BGR8: 3}

PathOrFile = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, BinaryIO, None]


class Error(Exception):
    """A failure reported by the library; ``str(error)`` is the library's text.

    ``code`` is the library's error code (its ``brisolent_strerror`` name is
    ``reason``), or 0 when the failure came from this package itself.
    """

    def __init__(self, message: str, code: int = 0, reason: str = "") -> None:
        super().__init__(message)
        self.code = code
        self.reason = reason


def _int_range(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        try:
            value = int(value.__index__())
        except AttributeError:
            raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {value}")
    return value


def _u32(name: str, value: Any) -> int:
    return _int_range(name, value, 0, 0xFFFFFFFF)


def _i32(name: str, value: Any) -> int:
    return _int_range(name, value, -0x80000000, 0x7FFFFFFF)


def _mode(kind: str, names: Mapping[str, int], value: Union[str, int]) -> int:
    """A mode's number; numbers pass through for the library to judge."""
    if isinstance(value, str):
        try:
            return names[value.lower()]
        except KeyError:
            raise ValueError(f"unknown {kind} {value!r}; one of {', '.join(names)}") from None
    return _i32(kind, value)


def _reason(code: int) -> str:
    return _library.text(_library.library().brisolent_strerror(code))


class _Pixels:
    """A frame's pixels as the library takes them, and the objects that hold them."""

    __slots__ = ("keep", "address", "width", "height", "stride", "format", "palette")

    def __init__(self) -> None:
        self.keep: List[Any] = []
        self.address = 0
        self.width = self.height = 0
        self.stride = 0
        self.format = _library.RGBA8
        self.palette: Optional[bytes] = None


def _palette_bytes(palette: Any) -> bytes:
    """R, G, B, A per entry, from RGB bytes, or rows of 3 or 4 numbers."""
    if isinstance(palette, (bytes, bytearray, memoryview)):
        raw = bytes(palette)
        if len(raw) % 3:
            raise ValueError("a palette given as bytes holds R, G, B triples")
        return b"".join(raw[i : i + 3] + b"\xff" for i in range(0, len(raw), 3))
    if hasattr(palette, "tolist"):  # a NumPy array
        palette = palette.tolist()
    out = bytearray()
    for i, entry in enumerate(palette):
        entry = list(entry)
        if len(entry) not in (3, 4):
            raise ValueError(f"palette entry {i} has {len(entry)} values; it needs R, G, B or R, G, B, A")
        out.extend(_int_range(f"palette entry {i}", v, 0, 255) for v in entry)
        if len(entry) == 3:
            out.append(255)
    return bytes(out)


def _from_array(array: Any, palette: Any, format: Optional[str]) -> _Pixels:
    import numpy as np

    if array.dtype != np.uint8:
        raise TypeError(f"pixels must be uint8, not {array.dtype}")
    p = _Pixels()
    if array.ndim == 2:
        if palette is None:
            raise ValueError("an H x W array holds palette indices: pass palette=")
        channels = 1
        p.format = _library.INDEXED8
        p.palette = _palette_bytes(palette)
    elif array.ndim == 3 and array.shape[2] in (3, 4):
        channels = array.shape[2]
        name = format or ("rgba" if channels == 4 else "rgb")
        p.format = _FORMATS.get(name.lower(), -1)
        if _CHANNELS.get(p.format) != channels:
            raise ValueError(f"format {name!r} does not fit {channels} channels")
    else:
        raise ValueError(f"pixels must be H x W x 3, H x W x 4 or H x W (indices), not {array.shape}")
    # Rows may lie anywhere (a crop, a flipped view) as long as each row's
    # pixels are packed; anything else is copied.
    packed_row = array.strides[1] == channels and (array.ndim == 2 or array.strides[2] == 1)
    if not packed_row or (array.strides[0] == 0 and array.shape[0] > 1):
        array = np.ascontiguousarray(array)
    p.keep.append(array)
    p.height, p.width = array.shape[0], array.shape[1]
    p.address = array.ctypes.data
    p.stride = array.strides[0] if array.shape[0] > 1 else 0
    return p


def _from_image(image: Any) -> _Pixels:
    p = _Pixels()
    mode = image.mode
    if mode == "P":
        p.format = _library.INDEXED8
        rgb = bytes(image.getpalette() or b"")
        alpha = bytearray(b"\xff" * (len(rgb) // 3))
        transparency = image.info.get("transparency")
        if isinstance(transparency, int) and transparency < len(alpha):
            alpha[transparency] = 0
        elif isinstance(transparency, (bytes, bytearray)):
            for i, a in enumerate(transparency[: len(alpha)]):
                alpha[i] = a
        p.palette = b"".join(rgb[3 * i : 3 * i + 3] + bytes((alpha[i],)) for i in range(len(alpha)))
    elif mode in ("RGB", "RGBA"):
        p.format = _library.RGB8 if mode == "RGB" else _library.RGBA8
    else:
        has_alpha = "A" in mode or "a" in mode or "transparency" in image.info
        image = image.convert("RGBA" if has_alpha else "RGB")
        p.format = _library.RGBA8 if has_alpha else _library.RGB8
    data = image.tobytes()
    p.keep.append(data)
    p.width, p.height = image.size
    p.address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0
    return p


def _from_bytes(data: Any, shape: Sequence[int], palette: Any, format: Optional[str]) -> _Pixels:
    if len(shape) not in (2, 3) or len(shape) == 3 and shape[2] not in (3, 4):
        raise ValueError(f"shape must be (H, W), (H, W, 3) or (H, W, 4), not {tuple(shape)}")
    height, width = _u32("height", shape[0]), _u32("width", shape[1])
    channels = shape[2] if len(shape) == 3 else 1
    view = memoryview(data).cast("B")
    if view.nbytes != height * width * channels:
        raise ValueError(f"{view.nbytes} bytes do not make {height} x {width} x {channels} pixels")
    p = _Pixels()
    p.width, p.height = width, height
    if channels == 1:
        if palette is None:
            raise ValueError("pixels of shape (H, W) are palette indices: pass palette=")
        p.format = _library.INDEXED8
        p.palette = _palette_bytes(palette)
    else:
        name = format or ("rgba" if channels == 4 else "rgb")
        p.format = _FORMATS.get(name.lower(), -1)
        if _CHANNELS.get(p.format) != channels:
            raise ValueError(f"format {name!r} does not fit {channels} channels")
    if view.readonly:
        raw = data if isinstance(data, bytes) else view.tobytes()
        p.keep.append(raw)
        p.address = ctypes.cast(ctypes.c_char_p(raw), ctypes.c_void_p).value or 0
    else:
        buffer = (ctypes.c_char * view.nbytes).from_buffer(view)
        p.keep.extend((view, buffer))
        p.address = ctypes.addressof(buffer)
    return p


def _pixels(pixels: Any, shape: Optional[Sequence[int]], palette: Any, format: Optional[str]) -> _Pixels:
    if hasattr(pixels, "__array_interface__") and hasattr(pixels, "dtype"):
        return _from_array(pixels, palette, format)
    if hasattr(pixels, "mode") and hasattr(pixels, "tobytes") and hasattr(pixels, "getpalette"):
        return _from_image(pixels)
    if shape is not None:
        return _from_bytes(pixels, shape, palette, format)
    raise TypeError(
        f"pixels must be a NumPy array, a Pillow image, or bytes with shape=; not {type(pixels).__name__}"
    )


class Encoder:
    """One GIF being written.

    ``path_or_file`` is where the GIF goes: a file path (the file appears
    whole when the encoder is closed, and is left untouched on any failure), a
    binary file object (its ``write`` gets each piece as it is made), or
    ``None`` to collect the GIF in memory for :meth:`getvalue`.

    Options:
      loop       0 loops forever, -1 plays once, n > 0 repeats n times after
                 the first showing
      palette    how frames with more colours than a table holds lose
                 colours: a name of :data:`PALETTES` ("adaptive" by
                 default) or the library's number for the mode
      dither     a name of :data:`DITHERS` or the library's number; on the
                 adaptive palette "default" is "none"
      colors     entries per table of the adaptive palette, 2 to 256 (0: 256)
      quality    the adaptive palette's effort, 1 to 100 (0: 80)
      optimize   True writes only what changes between frames, False every
                 frame whole; an int is handed over as is
      max_error  the loss allowed between frames (0: lossless)
      threads    worker threads (0 or 1: the calling thread only)
      size       (width, height) of the screen; None takes the first frame's

    The library refuses a value it does not support with :class:`Error`.

    Use it as a context manager: leaving the ``with`` block finishes the GIF,
    or abandons it when an exception is leaving. Outside a ``with`` block call
    :meth:`close` (or :meth:`abandon`). One encoder is used from one thread at
    a time; any number of encoders may run at once.
    """

    def __init__(
        self,
        path_or_file: PathOrFile,
        *,
        loop: int = 0,
        palette: Union[str, int] = "adaptive",
        dither: Union[str, int] = "default",
        colors: int = 0,
        quality: int = 0,
        optimize: Union[bool, int] = True,
        max_error: int = 0,
        threads: int = 0,
        size: Optional[Tuple[int, int]] = None,
    ) -> None:
        self._handle: Optional[int] = None
        self._chunks: Optional[List[bytes]] = None
        self._file: Optional[BinaryIO] = None
        self._failure: Optional[BaseException] = None
        self._finished = False
        lib = _library.library()
        self._lib = lib

        config = _library.Config()
        config.size = ctypes.sizeof(_library.Config)
        config.loop = _i32("loop", loop)
        config.palette = _mode("palette", PALETTES, palette)
        config.dither = _mode("dither", DITHERS, dither)
        config.colors = _i32("colors", colors or 0)
        config.quality = _i32("quality", quality or 0)
        config.optimize = (0 if optimize else -1) if isinstance(optimize, bool) else _i32("optimize", optimize)
        config.max_error = _i32("max_error", max_error or 0)
        config.threads = _i32("threads", threads or 0)
        if size is not None:
            config.width, config.height = _u32("width", size[0]), _u32("height", size[1])

        if path_or_file is None:
            self._chunks = []
            self._write = _library.WRITE_FN(self._write_chunk)
            config.write = self._write
        elif isinstance(path_or_file, (str, bytes, os.PathLike)):
            self._path = os.fsencode(path_or_file)
            config.path = self._path
        elif hasattr(path_or_file, "write"):
            self._file = path_or_file
            self._write = _library.WRITE_FN(self._write_file)
            config.write = self._write
        else:
            raise TypeError(f"output must be a path, a binary file or None, not {type(path_or_file).__name__}")

        handle = ctypes.c_void_p()
        code = lib.brisolent_new(ctypes.byref(config), ctypes.byref(handle))
        if code:
            raise Error(_library.text(lib.brisolent_error(None)) or _reason(code), code, _reason(code))
        self._handle = handle.value

    # The write callbacks run inside library calls; an exception cannot cross
    # the C boundary, so it is kept and raised when the call returns.
    def _write_chunk(self, _user: Any, data: int, size: int) -> int:
        try:
            assert self._chunks is not None
            self._chunks.append(ctypes.string_at(data, size))
            return 0
        except BaseException as failure:  # noqa: B902 - re-raised after the call
            self._failure = failure
            return 1

    def _write_file(self, _user: Any, data: int, size: int) -> int:
        try:
            assert self._file is not None
            chunk = ctypes.string_at(data, size)
            written = self._file.write(chunk)
            # Raw files may take part of it; buffered ones and most file-like
            # objects take it all (and some say so by returning None).
            rest = memoryview(chunk)[written:] if written is not None else b""
            while rest:
                written = self._file.write(rest)
                if not written:
                    raise OSError("the file object took no bytes")
                rest = rest[written:]
            return 0
        except BaseException as failure:  # noqa: B902 - re-raised after the call
            self._failure = failure
            return 1

    def _check(self, code: int) -> None:
        failure, self._failure = self._failure, None
        if failure is not None and not isinstance(failure, Exception):
            raise failure  # KeyboardInterrupt and the like, as they were
        if code == 0:
            return
        message = _library.text(self._lib.brisolent_error(self._handle)) or _reason(code)
        if failure is not None:
            message = f"{message} ({type(failure).__name__}: {failure})"
        raise Error(message, code, _reason(code)) from failure

    def _open_handle(self) -> int:
        if self._handle is None:
            raise ValueError("the encoder is closed")
        return self._handle

    def add_frame(
        self,
        pixels: Any,
        delay: int = 10,
        x: int = 0,
        y: int = 0,
        *,
        palette: Any = None,
        shape: Optional[Sequence[int]] = None,
        format: Optional[str] = None,
    ) -> None:
        """Adds one frame, shown for ``delay`` hundredths of a second at ``x``, ``y``.

        ``pixels`` is one of:
          - a NumPy ``uint8`` array, H x W x 3 (RGB) or H x W x 4 (RGBA), or
            H x W palette indices with ``palette=``; rows may be any view
            (a crop, a flipped array) and are not copied;
          - a Pillow image (``P`` images keep their palette and transparency;
            other modes become RGB, or RGBA when they have alpha);
          - bytes-like pixels, top row first, with ``shape=(H, W, 3)``,
            ``(H, W, 4)`` or ``(H, W)`` for indices with ``palette=``.

        ``format`` names the channel order of 3- or 4-channel pixels: ``"rgb"``
        or ``"bgr"``, ``"rgba"`` or ``"bgra"``. ``palette`` is RGB bytes, or
        rows of (R, G, B) or (R, G, B, A), where A == 0 marks transparency.
        Pixels with alpha below 128 are transparent. A frame the library
        refuses raises :class:`Error` and leaves the encoder usable.
        """
        handle = self._open_handle()
        source = _pixels(pixels, shape, palette, format)
        frame = _library.Frame()
        frame.size = ctypes.sizeof(_library.Frame)
        frame.pixels = source.address
        frame.width, frame.height = _u32("width", source.width), _u32("height", source.height)
        frame.stride = source.stride
        frame.format = source.format
        if source.palette is not None:
            table = ctypes.create_string_buffer(source.palette, len(source.palette))
            source.keep.append(table)
            frame.palette = ctypes.addressof(table)
            frame.palette_size = len(source.palette) // 4
        frame.x, frame.y = _u32("x", x), _u32("y", y)
        frame.delay = _u32("delay", delay)
        self._check(self._lib.brisolent_add_frame(handle, ctypes.byref(frame)))

    def close(self) -> None:
        """Finishes the GIF (the trailer; the file appears at its path) and frees the encoder.

        Closing a closed encoder does nothing. On failure nothing is left at
        the path and :class:`Error` is raised.
        """
        if self._handle is None:
            return
        try:
            self._check(self._lib.brisolent_finish(self._handle))
            self._finished = True
        finally:
            self._free()

    def abandon(self) -> None:
        """Frees the encoder without finishing: no file appears and no more bytes are written."""
        self._free()

    def _free(self) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            self._lib.brisolent_free(handle)

    def getvalue(self) -> bytes:
        """The finished GIF of an ``Encoder(None)``."""
        if self._chunks is None:
            raise ValueError("only Encoder(None) keeps the GIF in memory")
        if not self._finished:
            raise ValueError("the GIF is not finished: close the encoder first")
        return b"".join(self._chunks)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Encoder":
        return self

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        if kind is None:
            self.close()
        else:
            self.abandon()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self.abandon()


def save(
    path: PathOrFile,
    frames: Iterable[Any],
    fps: Optional[float] = None,
    *,
    delay: Optional[int] = None,
    **options: Any,
) -> Optional[bytes]:
    """Writes ``frames`` (NumPy arrays or Pillow images) as one GIF.

    ``fps`` frames per second, or ``delay`` in hundredths of a second per
    frame (default: 10 frames per second); ``options`` are those of
    :class:`Encoder`. ``path`` is a file path, a binary file object, or
    ``None`` to return the GIF as bytes.
    """
    if fps is not None and delay is not None:
        raise ValueError("give fps or delay, not both")
    if fps is not None:
        if not fps > 0:
            raise ValueError(f"fps must be above 0, not {fps}")
        delay = max(1, round(100 / fps))
    with Encoder(path, **options) as encoder:
        for frame in frames:
            encoder.add_frame(frame, 10 if delay is None else delay)
    return encoder.getvalue() if path is None else None

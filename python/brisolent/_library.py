"""The shared library's encoder functions and structures, through ctypes.

The structures mirror ``brisolent_config`` and ``brisolent_frame`` of
``brisolent.h`` field for field; ctypes lays them out as the C compiler does.
Each starts with its size, which is how the library tells versions apart.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import List, Optional

# Pixel layouts, palette modes and dither modes, as numbered in brisolent.h.
RGBA8, BGRA8, RGB8, BGR8, INDEXED8 = range(5)

if sys.platform == "win32":
    _FUNCTYPE = ctypes.WINFUNCTYPE  # BRISOLENT_CALL is __stdcall there
    _Loader = ctypes.WinDLL
else:
    _FUNCTYPE = ctypes.CFUNCTYPE
    _Loader = ctypes.CDLL

WRITE_FN = _FUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class Config(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("path", ctypes.c_char_p),
        ("write", WRITE_FN),
        ("user", ctypes.c_void_p),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("loop", ctypes.c_int32),
        ("palette", ctypes.c_int32),
        ("dither", ctypes.c_int32),
        ("colors", ctypes.c_int32),
        ("quality", ctypes.c_int32),
        ("optimize", ctypes.c_int32),
        ("max_error", ctypes.c_int32),
        ("threads", ctypes.c_int32),
    ]


class Frame(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("pixels", ctypes.c_void_p),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("stride", ctypes.c_ssize_t),
        ("format", ctypes.c_int32),
        ("palette", ctypes.c_void_p),
        ("palette_size", ctypes.c_uint32),
        ("x", ctypes.c_uint32),
        ("y", ctypes.c_uint32),
        ("delay", ctypes.c_uint32),
    ]


_NAMES = {
    "linux": ["libbrisolent.so", "libbrisolent.so.1"],
    "darwin": ["libbrisolent.dylib", "libbrisolent.1.dylib"],
    "win32": ["Brisolent.dll", "brisolent.dll"],
}


class LibraryNotFound(OSError):
    """No Brisolent shared library could be loaded."""


def _candidates() -> List[str]:
    """Where the library is looked for, in order."""
    explicit = os.environ.get("BRISOLENT_LIBRARY")
    if explicit:
        return [explicit]  # asked for by name: nothing else stands in for it
    names = _NAMES.get(sys.platform, _NAMES["linux"])
    here = Path(__file__).resolve().parent
    found = [str(here / name) for name in names if (here / name).exists()]
    system = ctypes.util.find_library("brisolent")
    if system:
        found.append(system)
    found.extend(names)  # the dynamic loader's own search path
    return found


def _bind(lib: ctypes.CDLL) -> ctypes.CDLL:
    enc = ctypes.c_void_p
    signatures = {
        "brisolent_new": (ctypes.c_int, [ctypes.POINTER(Config), ctypes.POINTER(ctypes.c_void_p)]),
        "brisolent_add_frame": (ctypes.c_int, [enc, ctypes.POINTER(Frame)]),
        "brisolent_finish": (ctypes.c_int, [enc]),
        "brisolent_free": (None, [enc]),
        "brisolent_error": (ctypes.c_char_p, [enc]),
        "brisolent_strerror": (ctypes.c_char_p, [ctypes.c_int]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)  # AttributeError: a library without the encoder object
        function.restype = restype
        function.argtypes = argtypes
    return lib


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library, loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            failures = []
            for candidate in _candidates():
                try:
                    _library = _bind(_Loader(candidate))
                    break
                except (OSError, AttributeError) as error:
                    failures.append(f"{candidate}: {error}")
            else:
                raise LibraryNotFound(
                    "cannot load the Brisolent library (set BRISOLENT_LIBRARY to its path); tried "
                    + "; ".join(failures)
                )
        return _library


def text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""

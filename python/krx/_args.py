"""Checks of the arguments a caller gives: each one becomes the C value the library
takes, or raises TypeError / ValueError naming it before anything reaches the line."""
from __future__ import annotations

import ctypes
import math
import numbers
import operator
import os
from typing import Any, Union

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
BytesLike = Union[bytes, bytearray, memoryview]

U32_MAX = 0xFFFFFFFF
U16_MAX = 0xFFFF


def integer(name: str, value: Any, low: int, high: int, unit: str = "") -> int:
    """value as an int in low..high, or TypeError / ValueError naming it."""
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if isinstance(value, bool) or not low <= n <= high:
        raise ValueError(f"{name} must be {low} to {high}{unit}, not {value!r}")
    return n


def milliseconds(name: str, seconds: Any, high_ms: int = U32_MAX) -> int:
    """A duration given in seconds (int or float, as time.sleep takes it) as the whole
    milliseconds the library counts in, rounded up: a wait is never shorter than asked
    (0.0001 is 1 ms), and 0.1 is 100 ms (the float's last bits are rounded off first)."""
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError(f"{name} must be a number of seconds, not {type(seconds).__name__}")
    s = float(seconds)
    if not (math.isfinite(s) and 0 <= s <= high_ms / 1000):
        raise ValueError(f"{name} must be 0 to {high_ms / 1000:g} s, not {seconds!r}")
    ms = math.ceil(round(s * 1_000_000) / 1000)
    return min(max(ms, 1) if s > 0 else 0, high_ms)


def data(name: str, value: Any) -> bytes:
    """A bytes-like object's bytes; a list of ints, a str or a count is refused."""
    if not isinstance(value, (str, int)):
        try:
            return bytes(memoryview(value))
        except TypeError:
            pass
    raise TypeError(f"{name} must be bytes-like (bytes, bytearray, memoryview),"
                    f" not {type(value).__name__}")


def buffer(raw: bytes) -> Any:
    """A C array holding raw (one zero byte for empty data: never a null pointer)."""
    return (ctypes.c_uint8 * max(len(raw), 1)).from_buffer_copy(raw or b"\0")


def path(name: str, value: Any) -> bytes:
    """A file path as the library takes it (the file system's encoding; UTF-8 on
    Windows). An embedded NUL would end the C string early and name another file:
    refused with ValueError, as open() refuses it."""
    try:
        raw = os.fsencode(value)
    except TypeError:
        raise TypeError(f"{name} must be a path (str, bytes or os.PathLike),"
                        f" not {type(value).__name__}") from None
    if not raw or b"\0" in raw:
        raise ValueError(f"{name} must be a non-empty path without NUL, not {value!r}")
    return raw


def device(value: Any) -> bytes:
    """A device name ("sim:", "/dev/ttyUSB0", "rfc2217://host:4001") as the library
    takes it; empty or with a NUL: ValueError."""
    if not isinstance(value, str):
        raise TypeError(f"a device name is a str, not {type(value).__name__}")
    if not value or "\0" in value:
        raise ValueError(f"a device name is a non-empty str without NUL, not {value!r}")
    return os.fsencode(value)

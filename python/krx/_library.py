"""Finds and loads libkrx and gives its C interface as `krx.lib`.

Where from, first match wins:
1. the environment variable KRX_LIBRARY, a path to the library;
2. in the source tree (this package at python/krx/ beside include/krx/krx.h), the
   build's build/lib/libkrx.so;
3. on Windows, krx.dll beside the package (in its folder krx/), then krx.dll in a
   folder of PATH (the installer's bin folder, once it is on PATH);
4. elsewhere, the installed libkrx.so.1, found the way the system finds shared
   libraries.
"""
from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import Any, List, Tuple

from . import _declarations, _tree
from ._thread import guard

INSTALLED_NAME = "libkrx.so.1"
# The calls that any thread may make while another uses the library: they touch only
# the stop request's lock-free flag (another thread stops the call running).
ANY_THREAD = frozenset({"WComInterrupt", "WComInterruptRequested"})
WINDOWS_NAME = "krx.dll"


def candidates() -> List[str]:
    """The libraries to try, in order."""
    override = os.environ.get("KRX_LIBRARY")
    if override:
        return [override]
    found: List[str] = []
    tree = _tree.root()
    if tree is not None:
        built = tree / "build" / "lib" / "libkrx.so"
        if built.is_file():
            found.append(str(built))
    if os.name == "nt":
        return found + windows_candidates(Path(__file__).resolve().parent,
                                          os.environ.get("PATH", ""), os.pathsep)
    return found + [INSTALLED_NAME]


def windows_candidates(package: Path, path: str, separator: str) -> List[str]:
    """krx.dll beside the package, then in each folder of PATH that has one, as full
    paths: Python 3.8 and later load a bare name from neither folder."""
    folders = [package, *(Path(p) for p in path.split(separator) if p)]
    return [str(f / WINDOWS_NAME) for f in folders if (f / WINDOWS_NAME).is_file()]


def load() -> Tuple[ctypes.CDLL, str]:
    tried = []
    for name in candidates():
        try:
            return ctypes.CDLL(name), name
        except OSError as e:
            tried.append(f"{name}: {e}")
    if not tried:
        tried.append(f"no {WINDOWS_NAME} beside the package or on PATH")
    raise ImportError("krx: cannot load the KRX library (" + "; ".join(tried) + "): build it,"
                      " install the krx package, or name it with KRX_LIBRARY=PATH")


class Function:
    """One C function of the library: call it as the ctypes function, from the thread
    that uses the library. `argtypes` and `restype` are those of krx.h."""

    __slots__ = ("_c", "__name__")

    def __init__(self, c: Any, name: str) -> None:
        self._c = c
        self.__name__ = name

    @property
    def argtypes(self) -> Tuple[Any, ...]:
        return tuple(self._c.argtypes)

    @property
    def restype(self) -> Any:
        return self._c.restype

    def __call__(self, *args: Any) -> Any:
        if self.__name__ not in ANY_THREAD:
            guard.check(self.__name__)
        return self._c(*args)

    def __repr__(self) -> str:
        return f"<krx.lib.{self.__name__}>"


class Library:
    """The raw C interface of krx.h: each function is an attribute of the same name
    (`krx.lib.WComOpen(0, 57600)`), with the header's parameter and result types;
    the DSP images are ctypes arrays of their length; the header's constants are
    integers (`krx.lib.KRX_PORT_COUNT`). `path` is the library that was loaded.

    Every call must come from the one thread that uses the library (krx.ThreadError
    otherwise), but WComInterrupt and WComInterruptRequested, which any thread may
    make to stop the call that runs. Failures are reported as the C functions report them: through their
    result and WComGetLastError / GiveLastEeError; `krx.open` gives the checked layer."""

    # The header's constants and data, for type checkers (test_header keeps these in
    # step with _declarations); the functions are Function objects (__getattr__).
    KRX_INVALID_HANDLE: int
    KRX_PORT_COUNT: int
    KRX_MAX_RX_DATA: int
    KRX_MAX_TX_DATA: int
    KRX_LATE_ANSWER_TIMEOUTS: int
    KRX_LATE_ANSWER_MAX_MS: int
    KRX_VERSION_MAJOR: int
    KRX_VERSION_MINOR: int
    KRX_VERSION_PATCH: int
    KRX_ERROR_INTERRUPTED: int
    DSP_VP0_Len: ctypes.c_uint16
    DSP_Funktest_Len: ctypes.c_uint16
    DSP_VP0_Prog: ctypes.Array[ctypes.c_uint8]
    DSP_Funktest_Prog: ctypes.Array[ctypes.c_uint8]

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.path = path
        self._cdll = cdll
        for name, (result, params) in _declarations.FUNCTIONS.items():
            c = self._symbol(name)
            c.restype = result
            c.argtypes = params
            setattr(self, name, Function(c, name))
        for name, ctype in _declarations.DATA_LENGTHS.items():
            setattr(self, name, self._data(ctype, name))
        for name, (item, length_name) in _declarations.DATA_ARRAYS.items():
            length = getattr(self, length_name).value
            setattr(self, name, self._data(item * length, name))
        for name, value in _declarations.CONSTANTS.items():
            setattr(self, name, value)

    def _symbol(self, name: str) -> Any:
        try:
            return getattr(self._cdll, name)
        except AttributeError:
            raise self._missing(name) from None

    def _data(self, ctype: Any, name: str) -> Any:
        try:
            return ctype.in_dll(self._cdll, name)
        except ValueError:
            raise self._missing(name) from None

    def _missing(self, name: str) -> ImportError:
        return ImportError(f"krx: {self.path} has no {name}: the library is older or newer"
                           f" than this package")

    def __getattr__(self, name: str) -> Function:
        # Only reached for names that are not set: say what is there. For a type
        # checker every other attribute is one of the header's functions.
        raise AttributeError(f"krx.lib has no {name!r}: krx.h declares no such function")


def bind() -> Library:
    cdll, path = load()
    return Library(cdll, path)

"""Ctrl-C during a call into libkrx.

A call blocks in the library (a ping's wait, a long peek) with the GIL released, and
Python runs a signal's handler only once the call returns. So the library's waits
also watch the read end of a pipe whose write end is Python's signal wake-up
descriptor (signal.set_wakeup_fd): a signal that Python handles (SIGINT, the SIGALRM
of pytest-timeout's signal method) writes a byte there, the library's wait ends
within 50 ms and the call fails as stopped; Python then runs the handler, which
raises KeyboardInterrupt for Ctrl-C. The Port calls clear the stop afterwards, so
the port goes on working.

The pipe is set up by the first call on the main thread (signal.set_wakeup_fd works
there only), and only when no other wake-up descriptor is set (an event loop's): that
one stays, and a signal then ends a call only once the call ends of itself. On
Windows the library's waits do not watch a pipe; nothing is set up.
"""
from __future__ import annotations

import os
import signal
import threading
from typing import Any, Callable, Optional, Tuple

from ._library import Library

lib: Library  # set by krx/__init__.py once the library is loaded

_pipe: Optional[Tuple[int, int]] = None  # (read end, write end) once armed
_tried = False


def arm() -> None:
    """Hands the library the wake-up pipe, once, from the main thread."""
    global _pipe, _tried
    if _tried or os.name == "nt" or threading.current_thread() is not threading.main_thread():
        return
    _tried = True
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    os.set_blocking(write_end, False)
    previous = signal.set_wakeup_fd(write_end, warn_on_full_buffer=False)
    if previous != -1 or not lib.WComSetInterruptFd(read_end):
        signal.set_wakeup_fd(previous)
        os.close(read_end)
        os.close(write_end)
        return
    _pipe = (read_end, write_end)


def armed() -> bool:
    """True once the library watches the wake-up pipe."""
    return _pipe is not None


def _drain() -> None:
    """Reads away bytes of signals whose handlers have run already (a Ctrl-C between
    two calls), so that they do not stop the next call."""
    if _pipe is None:
        return
    try:
        while os.read(_pipe[0], 512):
            pass
    except BlockingIOError:
        pass


def clear() -> None:
    """Ends the stop request that ended a call: later calls wait again."""
    lib.WComClearInterrupt()


def call(function: Callable[..., Any], *args: Any) -> Any:
    """`function(*args)`, stoppable by a signal; when the signal's handler raises as
    the call returns (KeyboardInterrupt, pytest-timeout's failure), the stop is
    cleared and the exception goes on."""
    arm()
    _drain()
    try:
        return function(*args)
    except BaseException:
        clear()
        raise

"""One thread at a time: libkrx keeps its ports, its last error and its last EE error in
process-wide tables without locks, so all calls must come from one thread."""
from __future__ import annotations

import threading
from typing import Optional


class ThreadError(RuntimeError):
    """A call into libkrx from a thread other than the one that uses the library."""


class OneThread:
    """The thread that made the first call owns the library for as long as it lives;
    a call from any other thread is refused. Once the owner has ended, the next
    caller takes over, so runs on one worker thread after another work, and two
    threads at once never do."""

    def __init__(self) -> None:
        self._owner: Optional[threading.Thread] = None
        self._lock = threading.Lock()

    def check(self, function: str) -> None:
        current = threading.current_thread()
        if current is self._owner:
            return
        with self._lock:
            owner = self._owner
            if owner is None or not owner.is_alive():
                self._owner = current
                return
        raise ThreadError(
            f"krx: {function} called from thread {current.name!r}, but thread {owner.name!r}"
            f" uses the library: libkrx keeps process-wide state without locks, so all its"
            f" calls must come from one thread (another may take over once that one has"
            f" ended)")


guard = OneThread()

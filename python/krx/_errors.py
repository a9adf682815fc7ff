"""The failures the library reports, with the texts of its own tables."""
from __future__ import annotations

from typing import Optional


class KrxError(Exception):
    """Base of Error and EeError: a library call that failed."""

    call: str
    port: Optional[int]


def _where(port: Optional[int], call: str) -> str:
    return f"COM{port}: {call}" if port is not None else call


class Error(KrxError):
    """A library function failed; its last error (an ErrorCode) says where and why.

    code: the 32-bit ErrorCode, function index in bits 31..16, message index in 15..0.
    function: the function-name text of the code (WComGetErrorFunction), e.g. "WComOpen".
    text: the message text of the code (WComGetErrorString), e.g. "Device already in use".
    call: the library function that returned failure, e.g. "WComOpen".
    port: the COM number (1 to 10) of the port, or None.
    unchanged: the call left the last error as it was before it: some failures set no
        code of their own (a missing or malformed answer), and the code may then be
        older than this call (or the same failure set it again).
    """

    def __init__(self, call: str, code: int, function: str, text: str,
                 port: Optional[int] = None, unchanged: bool = False) -> None:
        super().__init__(call, code, function, text, port, unchanged)
        self.call, self.code, self.function, self.text = call, code, function, text
        self.port, self.unchanged = port, unchanged

    def __str__(self) -> str:
        s = f"{_where(self.port, self.call)} failed: {self.function}: {self.text} (0x{self.code:08X})"
        if self.unchanged:
            s += "; the last error did not change in this call, so it may be older"
        return s


class EeError(KrxError):
    """An EELITE or EEFULL operation failed; the last EE error says why.

    number: the EE error number (GiveLastEeError), 0 to 12.
    text: its text (GiveEeErrorStringToErrorNum), e.g. "Data-Block doesnt exist".
    call, port, unchanged: as for Error, for the last EE error.
    """

    def __init__(self, call: str, number: int, text: str, port: Optional[int] = None,
                 unchanged: bool = False) -> None:
        super().__init__(call, number, text, port, unchanged)
        self.call, self.number, self.text = call, number, text
        self.port, self.unchanged = port, unchanged

    def __str__(self) -> str:
        s = f"{_where(self.port, self.call)} failed: EE error {self.number}: {self.text}"
        if self.unchanged:
            s += "; the last EE error did not change in this call, so it may be older"
        return s

"""The failures the library reports, with the texts of its own tables, and the kinds a
script catches them by: the one table that maps the library's codes to classes."""
from __future__ import annotations

import errno
from typing import Dict, Optional, Tuple, Type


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
    unchanged: the code may be older than this call: the call can fail without a code
        of its own (a missing or malformed answer), and the last error held this code
        before it. False for the calls that set a code at every failure.

    The class says the kind of failure (NoAnswerError, OpenError, ...), from the code;
    a code of no particular kind raises Error itself.
    """

    def __init__(self, call: str, code: int, function: str, text: str,
                 port: Optional[int] = None, unchanged: bool = False) -> None:
        super().__init__(call, code, function, text, port, unchanged)
        self.call, self.code, self.function, self.text = call, code, function, text
        self.port, self.unchanged = port, unchanged

    def __str__(self) -> str:
        s = f"{_where(self.port, self.call)} failed: {self.function}: {self.text} (0x{self.code:08X})"
        if self.unchanged:
            s += ("; the last error held this code before, and this call can fail without"
                  " one, so it may be older")
        return s


class NoAnswerError(Error, TimeoutError):
    """The phone gave no answer (or not all of it) within the port's timeout, or did
    not answer its bootstrap loader's start or the pings. Also a TimeoutError."""


class PortError(Error, OSError):
    """The serial device failed: it did not take a setting, a read or a write failed,
    or it did not close. Also an OSError, as serial.SerialException is."""


class OpenError(PortError):
    """The port did not open. reason: why, in the operating system's words ("no such
    device", "permission denied", ...: WComGetOpenFailure), or "" when the open failed
    before or after reaching its device; group: the group that owns a device file
    whose permission was denied, else "". errno (ENOENT, EACCES, EBUSY, ...) and
    filename (the device) as OSError has them, where the reason gives them."""

    reason: str = ""
    group: str = ""

    def __str__(self) -> str:
        s = super().__str__()
        if self.reason:
            s += f": {self.reason}"
        if self.group:
            s += f" (the device belongs to the group {self.group})"
        return s


class PortBusyError(OpenError):
    """The port is in use: open in this process already ("Device already in use"), or
    held by another program."""


class LineGoneError(PortError):
    """The device went away (a USB adapter pulled, a pseudo terminal or a network server
    gone): the port stays open until close(), but nothing reaches the phone."""


class EeError(KrxError):
    """An EELITE or EEFULL operation failed; the last EE error says why.

    number: the EE error number (GiveLastEeError), 0 to 14.
    text: its text (GiveEeErrorStringToErrorNum), e.g. "Data-Block doesnt exist".
    call, port: as for Error. unchanged: as for Error; the package's EE calls all set
        the number when they fail, so it is False for them.

    The class says the kind (EeBlockNotFoundError, ...) from the number; a number of no
    particular kind raises EeError itself.
    """

    def __init__(self, call: str, number: int, text: str, port: Optional[int] = None,
                 unchanged: bool = False) -> None:
        super().__init__(call, number, text, port, unchanged)
        self.call, self.number, self.text = call, number, text
        self.port, self.unchanged = port, unchanged

    def __str__(self) -> str:
        s = f"{_where(self.port, self.call)} failed: EE error {self.number}: {self.text}"
        if self.unchanged:
            s += ("; the last EE error held this number before, and this call can fail"
                  " without one, so it may be older")
        return s


class EeBlockNotFoundError(EeError):
    """The block does not exist in the store (EE error 2)."""


class EeLineError(EeError):
    """The request or its answer was lost or garbled on the line, in either direction
    (EE errors 3 and 4): no answer, a wrong check byte, a short answer."""


class EeBlockBusyError(EeError):
    """The block is in use (EE error 6)."""


class EeNoSpaceError(EeError):
    """The store has no space left in its data area (EE error 7)."""


class EeNotSupportedError(EeError):
    """The phone does not support the function (EE error 11)."""


class EeBlockIncompleteError(EeError):
    """A part write failed after the phone had begun rewriting the block, and once more
    (EE error 13): the block may now hold neither its old bytes nor the new.

    before, after: the block's bytes before the write and with its change; version:
    the block's version. ee_write_block(store, block, before, version) puts it back."""

    before: bytes = b""
    after: bytes = b""
    version: int = 0


# --- The kinds, from the library's tables -----------------------------------------
# Each row names a row of the library's message table (the low 16 bits of an
# ErrorCode) by its index and its text; tests/python holds every index against the
# library's text. A kind outside Error (KeyboardInterrupt, for a call that the
# library's stop request ended) is raised with the Error as its cause.
MESSAGE_KINDS: Dict[int, Tuple[str, Type[BaseException]]] = {
    1: ("Could not open serial device", OpenError),
    2: ("Could not read serial device configuration", PortError),
    3: ("Could not read timeout parameters", PortError),
    4: ("Could not configure serial device", PortError),
    5: ("Could not set timeout parameters", PortError),
    6: ("Could not write to serial device", PortError),
    8: ("No KRX header received", NoAnswerError),
    10: ("Incomplete KRX message", NoAnswerError),
    13: ("Serial connection to Mobile lost", LineGoneError),
    15: ("Could not set RTS", PortError),
    17: ("Could not read from serial device", PortError),
    18: ("Could not start communication with Mobile", NoAnswerError),
    22: ("Could not ping Mobile", NoAnswerError),
    44: ("Could not read configuration of serial device", PortError),
    54: ("Device already in use", PortBusyError),
    56: ("Could not close serial device", PortError),
    82: ("Interrupted by a stop request", KeyboardInterrupt),
}

# Rows of the function-name table whose every failure is of one kind (by index and
# text), unless the message has a narrower kind of that family.
FUNCTION_KINDS: Dict[int, Tuple[str, Type[Error]]] = {
    1: ("WComOpen", OpenError),
}

# Why an open failed, as WComGetOpenFailure words it (the reason whole, or its words
# before the system's in brackets): the narrower kind and the errno.
OPEN_REASONS: Dict[str, Tuple[Type[OpenError], int]] = {
    "no such device": (OpenError, errno.ENOENT),
    "permission denied": (OpenError, errno.EACCES),
    "device is busy (held by another program)": (PortBusyError, errno.EBUSY),
    "server cannot be reached": (OpenError, errno.EHOSTUNREACH),
    "connection refused": (OpenError, errno.ECONNREFUSED),
    "server did not negotiate": (OpenError, errno.EPROTO),
    "timed out": (OpenError, errno.ETIMEDOUT),
}


def open_reason_kind(reason: str) -> Tuple[Optional[Type[OpenError]], int]:
    """The kind and errno of an open failure's reason, e.g. "connection refused
    (Connection reset by peer)"; (None, 0) for a reason of no known kind."""
    found = OPEN_REASONS.get(reason) or OPEN_REASONS.get(reason.split(" (", 1)[0])
    return found if found is not None else (None, 0)


# EE error numbers of a particular kind; 14, a call the stop request ended, is raised
# as KeyboardInterrupt with the EeError as its cause.
EE_KINDS: Dict[int, Tuple[str, Type[BaseException]]] = {
    2: ("Data-Block doesnt exist", EeBlockNotFoundError),
    3: ("Transmission-Error PC -> Mob", EeLineError),
    4: ("Transmission-Error Mob -> PC", EeLineError),
    6: ("Block is in Use", EeBlockBusyError),
    7: ("No Space in Data Area", EeNoSpaceError),
    11: ("Function not supported by mobile", EeNotSupportedError),
    13: ("Block left incomplete on the mobile", EeBlockIncompleteError),
    14: ("Interrupted by a stop request", KeyboardInterrupt),
}


def error_kind(code: int) -> Type[BaseException]:
    """The class of a failure with this ErrorCode."""
    kind = MESSAGE_KINDS.get(code & 0xFFFF, ("", Error))[1]
    family = FUNCTION_KINDS.get(code >> 16)
    if family is not None and not issubclass(kind, family[1]):
        return family[1]
    return kind


def ee_error_kind(number: int) -> Type[BaseException]:
    """The class of an EE failure with this number."""
    return EE_KINDS.get(number, ("", EeError))[1]

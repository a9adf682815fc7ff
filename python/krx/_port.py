"""The checked layer over libkrx: `open()` gives a `Port`, whose methods raise Error or
EeError (by kind) on failure and take and give bytes as `bytes`."""
from __future__ import annotations

import ctypes
import enum
import logging
import os
import warnings
import weakref
from types import TracebackType
from typing import Any, List, Literal, NamedTuple, Optional, Tuple, Type, Union

from . import _args, _stop
from ._args import U16_MAX, U32_MAX, BytesLike, PathLike
from ._errors import (EeBlockIncompleteError, EeError, Error, KrxError, OpenError,
                      LineGoneError, ee_error_kind, error_kind, open_reason_kind)
from ._library import Library

lib: Library  # set by krx/__init__.py once the library is loaded

log = logging.getLogger("krx")

_TEXT_SIZE = 80              # WComGetErrorString and WComGetErrorFunction fill 80 bytes
_REASON_SIZE = 256
_EE_IN_PLACE_MAX = 27        # bytes one EEFULL write-in-place request carries
_HARDWARE_DATA_MAX = 29
_DEVICE_IN_USE = 0x00010036  # WComOpen / "Device already in use"
_PEEK_PIECE = 31 * 1024      # bytes of one WPeekMemory call: whole requests of 31 bytes

# The calls that set a code of their own at every failure (krx.h lists them all): the
# code after one of them failed is never older than the call. Every other call can
# fail on a missing or malformed answer without one.
_SETS_ITS_CODE = frozenset({
    "WComOpen", "WComClose", "WComConfigure", "WGetComConfiguration", "WComSetTimeOut",
    "WComGetTimeOut", "WComStartDebugging", "WComSopDebugging", "WComWrite",
})


def error_texts(code: int) -> Tuple[str, str]:
    """The function-name text and the message text of an ErrorCode, from the library's
    tables: error_texts(0x00010036) == ("WComOpen", "Device already in use")."""
    code = _args.integer("code", code, 0, U32_MAX)
    function = ctypes.create_string_buffer(_TEXT_SIZE)
    text = ctypes.create_string_buffer(_TEXT_SIZE)
    lib.WComGetErrorFunction(code, function)
    lib.WComGetErrorString(code, text)
    return function.value.decode("latin-1"), text.value.decode("latin-1")


def ee_error_text(number: int) -> str:
    """The text of an EE error number: ee_error_text(2) == "Data-Block doesnt exist"."""
    number = _args.integer("number", number, -2**31, 2**31 - 1)
    return bytes(lib.GiveEeErrorStringToErrorNum(number)).decode("latin-1")


def _failure(call: str, before: int, port: Optional[int],
             narrower: Optional[Type[Error]] = None) -> BaseException:
    """The exception for the failed `call`: of the last error's kind, or of the
    `narrower` kind where the caller knows more (a device that went away)."""
    code = lib.WComGetLastError()
    function, text = error_texts(code)
    kind = error_kind(code)
    if narrower is not None and issubclass(kind, Error):
        kind = narrower
    unchanged = code == before and call not in _SETS_ITS_CODE
    if issubclass(kind, Error):
        e: BaseException = kind(call, code, function, text, port, unchanged)
    else:  # a call the stop request ended: raised as its kind, the Error as its cause
        _stop.clear()
        e = kind()
        e.__cause__ = Error(call, code, function, text, port, unchanged)
    log.info("%s", e.__cause__ or e)
    return e


def _went_away(handle: int) -> bool:
    return bool(lib.WComDeviceWentAway(handle))


def _open_failure(before: int, port: int, device: str) -> BaseException:
    """The exception for a failed WComOpen, with the operating system's reason."""
    reason_buffer = ctypes.create_string_buffer(_REASON_SIZE)
    group_buffer = ctypes.create_string_buffer(_REASON_SIZE)
    lib.WComGetOpenFailure(reason_buffer, _REASON_SIZE, group_buffer, _REASON_SIZE)
    reason = reason_buffer.value.decode("utf-8", "replace")
    kind, number = open_reason_kind(reason)
    e = _failure("WComOpen", before, port, kind)
    if isinstance(e, OpenError):
        e.reason, e.group, e.filename = reason, os.fsdecode(group_buffer.value), device
        if number:
            e.errno, e.strerror = number, reason
    return e


def _ee_failure(call: str, port: Optional[int]) -> BaseException:
    """The exception for the failed EE `call`; each one the package makes sets the last
    EE error when it fails, so the number is this failure's."""
    number = lib.GiveLastEeError()
    kind = ee_error_kind(number)
    ee_error = EeError(call, number, ee_error_text(number), port)
    if issubclass(kind, EeError):
        e: BaseException = kind(call, number, ee_error.text, port)
        if isinstance(e, EeBlockIncompleteError):
            _incomplete_block(e)
    else:  # a call the stop request ended: raised as its kind, the EeError as its cause
        _stop.clear()
        e = kind()
        e.__cause__ = ee_error
    log.info("%s", e.__cause__ or e)
    return e


def _incomplete_block(e: EeBlockIncompleteError) -> None:
    """The block's bytes before and after the write that left it incomplete."""
    store, block, version = ctypes.c_int(), ctypes.c_uint16(), ctypes.c_uint8()
    size = ctypes.c_uint16()
    data = (ctypes.c_uint8 * U16_MAX)()
    for changed in (0, 1):
        if lib.WGiveIncompleteBlock(ctypes.byref(store), ctypes.byref(block),
                                    ctypes.byref(version), ctypes.byref(size), data, U16_MAX,
                                    changed):
            image = bytes(data[:size.value])
            e.version = version.value
            if changed:
                e.after = image
            else:
                e.before = image


def device_name(port: int) -> str:
    """The device that COM `port` (1 to 10) resolves to now: KRX_COM<port> if set and
    not empty, else the name set with set_device_name, else the platform's default."""
    index = _args.integer("port", port, 1, lib.KRX_PORT_COUNT) - 1
    size = 256
    while True:
        name = ctypes.create_string_buffer(size)
        if lib.WComGetDeviceName(index, name, size):
            return os.fsdecode(name.value)
        if len(name.value) < size - 1:  # not cut short: the name is empty
            return ""
        size *= 4


def set_device_name(port: int, name: Optional[str]) -> None:
    """Names the device behind COM `port` for this process ("/dev/ttyUSB0", "sim:",
    "rfc2217://host:4001"); None removes the name. A KRX_COM<port> that is set and
    not empty still overrides it."""
    index = _args.integer("port", port, 1, lib.KRX_PORT_COUNT) - 1
    lib.WComSetDeviceName(index, None if name is None else _args.device(name))


def _override(port: int) -> str:
    """KRX_COM<port>, the library's override of COM `port`; empty means unset."""
    return os.environ.get(f"KRX_COM{port}", "")


class Store(enum.Enum):
    """The phone's two EEPROM stores."""
    EELITE = "EELITE"
    EEFULL = "EEFULL"


EELITE = Store.EELITE
EEFULL = Store.EEFULL


class _StoreCalls(NamedTuple):
    read_block: str
    block_info: str
    write: str
    write_block: str
    delete_block: str
    max_block_id: str
    space_info: str
    write_limit: int  # bytes one write call takes
    rewrite: str      # a longer part: the whole block read, patched and written back once


_STORE_CALLS = {
    Store.EELITE: _StoreCalls("WReadEeliteBlockBounded", "WGiveEeliteBlockVersionAndSize",
                              "WWriteEelite", "WWriteEeliteBlock", "WDeleteEeliteDataBlock",
                              "WGiveEeliteMaxBlockId", "WGiveSpaceInfoEelite", U16_MAX,
                              "WWriteEelite"),
    Store.EEFULL: _StoreCalls("WReadEefullBlockBounded", "WGiveEefullBlockVersionAndSize",
                              "WWriteEefull", "WWriteEefullBlock", "WDeleteEefullDataBlock",
                              "WGiveEefullMaxBlockId", "WGiveSpaceInfoEefull",
                              _EE_IN_PLACE_MAX, "MWriteEefullOld"),
}


class EeBlock(NamedTuple):
    """A block's size (bytes) and version (0 to 255)."""
    size: int
    version: int


class EeInfo(NamedTuple):
    """What a store reports of itself."""
    max_block_id: int
    space: Tuple[int, int, int]


EeInfo.max_block_id.__doc__ = "The highest block id the store holds."
EeInfo.space.__doc__ = (
    "The three 32-bit space figures of the store's space-info answer, in the order the"
    " phone sends them. The library passes them through unchanged; what each counts is"
    " the phone firmware's to say.")


class Frame(NamedTuple):
    """A KRX Frame: its service byte and its data bytes (1 to 32 received)."""
    service: int
    data: bytes

    def __str__(self) -> str:
        return f"{self.service:02X}: {self.data.hex(' ').upper()}"


Kind = Literal["normal", "fast", "tdma"]
_ENTRIES = {"normal": "WInitServiceMode", "fast": "WInitServiceModeFast",
            "tdma": "WInitTdmaServiceMode"}

# Handles of Ports that were garbage-collected open on a thread that may not call the
# library: the next call from the library's thread closes them.
_lost: List[Tuple[int, int]] = []
# The Ports open now, by COM number.
_open_ports: "weakref.WeakValueDictionary[int, Port]" = weakref.WeakValueDictionary()


def _close_lost(handle: int, port: int, device: str) -> None:
    """A Port that was not closed is finalized: close it, and warn as an unclosed file
    warns."""
    warnings.warn(f"krx: COM{port} ({device}) was not closed; closing it now. Close a Port"
                  f" with close() or open it in a with block", ResourceWarning, stacklevel=2)
    try:
        lib.WComClose(handle)
    except Exception:  # ThreadError: another thread uses the library now
        _lost.append((handle, port))
        return
    log.info("COM%d: closed on finalization", port)


def _close_lost_ports() -> None:
    while _lost:
        handle, port = _lost.pop()
        lib.WComClose(handle)
        log.info("COM%d: closed on finalization", port)


class Port:
    """An open serial port with a phone on it; made by krx.open().

    As a context manager it closes the port on leaving the block, also when the block
    raises. A Port that is garbage-collected open is closed then, with a
    ResourceWarning, as an unclosed file is: close it yourself (or use `with`), since
    a reference held elsewhere (a traceback, a list) keeps its COM busy until then.
    A method that fails raises krx.Error (or krx.EeError for the EEPROM stores), of the
    kind of the failure, and leaves the port open; on a closed port every method
    raises ValueError. Bytes go in as any bytes-like object and come out as bytes;
    times are in seconds. All calls come from one thread (krx.ThreadError otherwise).
    """

    def __init__(self, handle: int, port: int, device: str) -> None:
        self._handle: Optional[int] = handle
        self._tracing = False
        self._port = port
        self._device = device
        self._finalizer = weakref.finalize(self, _close_lost, handle, port, device)
        _open_ports[port] = self

    # -- life --------------------------------------------------------------------------

    @property
    def port(self) -> int:
        """The COM number, 1 to 10."""
        return self._port

    @property
    def device(self) -> str:
        """The device the port was opened on ("sim:", "/dev/ttyUSB0", ...)."""
        return self._device

    @property
    def handle(self) -> int:
        """The library's PortHandle, for calls through krx.lib."""
        return self._h()

    @property
    def closed(self) -> bool:
        """True once the port is closed."""
        return self._handle is None

    def close(self) -> None:
        """Closes the port, and with it a trace. Closing a closed port does nothing; a
        close that fails raises Error and leaves the port open (close() may be tried
        again)."""
        if self._handle is None:
            return
        self._call("WComClose")
        self._handle = None
        self._tracing = False
        self._finalizer.detach()
        if _open_ports.get(self._port) is self:
            del _open_ports[self._port]
        log.info("COM%d: closed", self._port)

    def __enter__(self) -> Port:
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]],
                 exc: Optional[BaseException], tb: Optional[TracebackType]) -> None:
        if exc is None:
            self.close()
            return
        try:
            self.close()
        except KrxError as close_error:  # the block's own exception goes on
            if hasattr(exc, "add_note"):
                exc.add_note(f"and closing the port failed: {close_error}")

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<krx.Port COM{self._port} {self._device!r} {state}>"

    # -- line --------------------------------------------------------------------------

    @property
    def baud(self) -> int:
        """The speed the line runs at, in Bd; setting it reconfigures the line (the
        parity stays) and waits 102 ms for the line to settle."""
        baud = ctypes.c_uint32()
        self._call("WGetComConfiguration", ctypes.byref(baud))
        return baud.value

    @baud.setter
    def baud(self, baud: int) -> None:
        self._call("WComConfigure", _args.integer("baud", baud, 1, U32_MAX, " Bd"))

    @property
    def timeout(self) -> float:
        """The port's timeout in seconds (0.25 after open), in whole milliseconds.

        It bounds every read, so every wait for an answer (each attempt of a ping, a
        receive, an EE exchange), and every write: a write that the device has not
        taken within it fails, so with 0 a write succeeds only where the device takes
        all its bytes at once (sim: takes 16, its transmit FIFO). Set it in seconds
        (timeout = 0.04); a fraction of a millisecond rounds up."""
        return self.timeout_ms / 1000

    @timeout.setter
    def timeout(self, seconds: float) -> None:
        self.timeout_ms = _args.milliseconds("timeout", seconds)

    @property
    def timeout_ms(self) -> int:
        """The port's timeout in whole milliseconds, as the library keeps it."""
        ms = ctypes.c_uint32()
        self._call("WComGetTimeOut", ctypes.byref(ms))
        return ms.value

    @timeout_ms.setter
    def timeout_ms(self, ms: int) -> None:
        self._call("WComSetTimeOut", _args.integer("timeout_ms", ms, 0, U32_MAX, " ms"))

    def trace(self, path: Optional[PathLike]) -> None:
        """Logs every byte of this port to the file `path` (created anew), with times in
        ms since the start; trace(None) stops it. A trace already running is stopped
        first; closing the port stops it too. A path with a NUL raises ValueError."""
        self._h()
        name = None if path is None else _args.path("path", path)
        if self._tracing:
            self._tracing = False
            self._call("WComSopDebugging")
        if name is not None:
            self._call("WComStartDebugging", name)
            self._tracing = True

    # -- frames ------------------------------------------------------------------------

    def write_frame(self, service: int, data: BytesLike) -> None:
        """Sends one KRX Frame: the service byte (0 to 255) and 1 to 33 data bytes.
        After a call that went unanswered on this port, it first waits up to one more
        port timeout for that late answer and drops it."""
        service = _args.integer("service", service, 0, 0xFF)
        raw = _args.data("data", data)
        _args.integer("len(data)", len(raw), 1, lib.KRX_MAX_TX_DATA, " bytes")
        self._call("WComWrite", service, len(raw), _args.buffer(raw))
        log.debug("COM%d: sent %s", self._port, Frame(service, raw))

    def receive(self, service: int = 0, opcode: int = 0) -> Frame:
        """Waits for a Frame of `service` whose first data byte is `opcode` (0: any),
        dropping the Frames before it.

        It reads Frames 50 ms at a time, as many reads as fit into the port's timeout
        and at least one: a timeout under 50 ms still waits 50 ms. When none matched,
        the answer may still come: the next Frame sent on this port first waits up to
        one port timeout for it and drops it."""
        service = _args.integer("service", service, 0, 0xFF)
        opcode = _args.integer("opcode", opcode, 0, 0xFF)
        got_service, length = ctypes.c_uint8(), ctypes.c_uint8()
        data = (ctypes.c_uint8 * lib.KRX_MAX_RX_DATA)()
        self._call("WComReceive", service, opcode, ctypes.byref(got_service),
                   ctypes.byref(length), data)
        frame = Frame(got_service.value, bytes(data[:min(length.value, lib.KRX_MAX_RX_DATA)]))
        log.debug("COM%d: received %s", self._port, frame)
        return frame

    def request(self, service: int, data: BytesLike) -> Frame:
        """Sends a request Frame and waits for its answer: the Frame of the same service
        whose first data byte repeats the request's opcode (data[0])."""
        raw = _args.data("data", data)
        self.write_frame(service, raw)
        return self.receive(service, raw[0])

    # -- the phone's state -------------------------------------------------------------

    def ping(self, fast: bool = False) -> None:
        """Pings the phone: up to 3 attempts of one port timeout each, or one with
        fast=True. After a call that went unanswered on this port (a failed ping,
        receive or EE exchange), the first attempt waits up to one more port timeout
        for that late answer before it asks. Raises NoAnswerError when no ping answer
        came, Error for an answer of another form."""
        self._call("WPingMobileFast" if fast else "WPingMobile")

    def mode(self) -> Literal["service", "normal"]:
        """The phone's mode: "service", or "normal" for any other mode word. Raises
        Error when the phone gives no usable answer (switched off, or silent)."""
        result = ctypes.c_uint32()
        self._call("WTestServiceMode", ctypes.byref(result))
        return "service" if result.value == 0 else "normal"

    def service_mode(self, kind: Kind = "normal", dsp: bool = False,
                     wait: float = 0) -> None:
        """Starts the phone in service mode through its bootstrap loader.

        kind: "normal" (at 19200 Bd, even parity), "fast" (at the port's speed, then
        one ping) or "tdma" (TDMA start byte). With dsp=False the entry ends once the
        phone has started and its start-up bytes are drained; with dsp=True it waits
        `wait` seconds (0 to 65.535, in whole ms), pings and loads the DSP image.
        """
        if kind not in _ENTRIES:
            raise ValueError(f"kind must be one of {', '.join(map(repr, _ENTRIES))},"
                             f" not {kind!r}")
        wait_ms = _args.milliseconds("wait", wait, U16_MAX)
        if wait_ms and not dsp:
            raise ValueError("wait (before the ping and the DSP load) needs dsp=True")
        self._call(_ENTRIES[kind], 0 if dsp else 1, wait_ms)

    def off(self) -> None:
        """Switches the phone off; raises Error when the phone does not confirm it."""
        self._call("WMobileOff")

    # -- identification, memory, display ----------------------------------------------

    def identification(self) -> int:
        """The phone's hardware identification, a 16-bit number (0x1E, ...)."""
        ident = ctypes.c_uint32()
        self._call("WGetHardwareIdentification", ctypes.byref(ident))
        return ident.value

    def hardware_info(self, selector: int) -> int:
        """The information byte (1 to 255) of `selector` (0 to 255); a selector the phone
        does not support raises Error ("Unsupported HW info")."""
        selector = _args.integer("selector", selector, 0, 0xFF)
        info = ctypes.c_uint8()
        self._call("WGetHardwareInfo", selector, ctypes.byref(info))
        return info.value

    def hardware_data(self, selector: int) -> bytes:
        """The hardware data (1 to 29 bytes) of `selector` (0 to 255)."""
        selector = _args.integer("selector", selector, 0, 0xFF)
        count = ctypes.c_uint8()
        data = (ctypes.c_uint8 * _HARDWARE_DATA_MAX)()
        self._call("WGetHardwareData", selector, ctypes.byref(count), data)
        return bytes(data[:min(count.value, _HARDWARE_DATA_MAX)])

    def peek(self, address: int, count: int) -> bytes:
        """Reads `count` bytes of phone memory from `address` (32-bit) on, in requests of
        up to 31 bytes. The range must end at or below 0xFFFFFFFF. The bytes are
        gathered as they come (31744 at a time), so a long range takes memory only as
        far as it was read; a failure or a stop part way raises, and the bytes read
        before it are not given."""
        self._h()
        address = _args.integer("address", address, 0, U32_MAX)
        count = _args.integer("count", count, 0, U32_MAX - address, " bytes from that address")
        piece = (ctypes.c_uint8 * min(count, _PEEK_PIECE))()
        read = bytearray()
        for at in range(address, address + count, _PEEK_PIECE):
            n = min(_PEEK_PIECE, address + count - at)
            self._call("WPeekMemory", at, at + n, piece)
            read += memoryview(piece)[:n]
        return bytes(read)

    def poke(self, address: int, data: BytesLike) -> None:
        """Writes `data` into phone memory from `address` (32-bit) on, in requests of up
        to 25 bytes; on a failure the requests before it stay written."""
        self._h()
        address = _args.integer("address", address, 0, U32_MAX)
        raw = _args.data("data", data)
        _args.integer("len(data)", len(raw), 0, U32_MAX - address, " bytes from that address")
        if raw:
            self._call("WPokeMemory", address, address + len(raw), _args.buffer(raw))

    def contrast(self, value: int) -> None:
        """Sets the display contrast (0 to 255) at once; it is not stored (EEFULL block
        5007 keeps the stored value)."""
        self._call("WSetDisplayContrast", _args.integer("contrast", value, 0, 0xFF))

    # -- EEPROM stores -----------------------------------------------------------------

    def ee_block_info(self, store: Store, block: int) -> EeBlock:
        """A block's size (bytes) and version."""
        calls = _calls(store)
        block = _args.integer("block", block, 0, U16_MAX)
        size, version = ctypes.c_uint16(), ctypes.c_uint8()
        self._ee_call(calls.block_info, block, ctypes.byref(size), ctypes.byref(version))
        return EeBlock(size.value, version.value)

    def ee_read(self, store: Store, block: int, offset: int = 0,
                length: Optional[int] = None) -> bytes:
        """Reads `length` bytes (all to the block's end when None) from `offset` (bytes)
        on out of the block. The phone sends the whole block, and only then is the range
        held against the block's size: a range beyond its end raises ValueError after
        that transfer."""
        calls = _calls(store)
        block = _args.integer("block", block, 0, U16_MAX)
        offset = _args.integer("offset", offset, 0, U16_MAX, " bytes")
        if length is not None:
            length = _args.integer("length", length, 0, U16_MAX, " bytes")
        size, version = ctypes.c_uint16(), ctypes.c_uint8()
        data = (ctypes.c_uint8 * U16_MAX)()
        self._ee_call(calls.read_block, block, ctypes.byref(size), ctypes.byref(version),
                      data, U16_MAX)
        end = size.value if length is None else offset + length
        _ee_range(store, block, size.value, offset, end)
        return bytes(data[offset:end])

    def ee_write(self, store: Store, block: int, offset: int, data: BytesLike) -> None:
        """Writes `data` into the existing block from `offset` (bytes) on. The block's size
        is asked first: a range beyond its end raises ValueError and writes nothing.
        EELITE rewrites the whole block; EEFULL writes up to 27 bytes in place (one
        request) and more by rewriting the whole block, so that a failure or a stop
        leaves the block as it was or with all of `data`, never with a part of it.
        A rewrite that failed after the phone had begun it raises EeError 13 ("Block
        left incomplete on the mobile"; krx.lib.WGiveIncompleteBlock gives the block's
        bytes back)."""
        self._h()
        calls = _calls(store)
        block = _args.integer("block", block, 0, U16_MAX)
        offset = _args.integer("offset", offset, 0, U16_MAX, " bytes")
        raw = _args.data("data", data)
        if not raw:
            return
        _ee_range(store, block, self.ee_block_info(store, block).size, offset,
                  offset + len(raw))
        write = calls.write if len(raw) <= calls.write_limit else calls.rewrite
        self._ee_call(write, block, offset, len(raw), _args.buffer(raw), expect=len(raw))

    def ee_write_block(self, store: Store, block: int, data: BytesLike,
                       version: int = 0) -> None:
        """Makes the block anew: `data` (up to 65535 bytes) with `version` (0 to 255)."""
        calls = _calls(store)
        block = _args.integer("block", block, 0, U16_MAX)
        version = _args.integer("version", version, 0, 0xFF)
        raw = _args.data("data", data)
        _args.integer("len(data)", len(raw), 0, U16_MAX, " bytes")
        self._ee_call(calls.write_block, block, len(raw), version, _args.buffer(raw))

    def ee_delete_block(self, store: Store, block: int) -> None:
        """Deletes the block."""
        calls = _calls(store)
        self._ee_call(calls.delete_block, _args.integer("block", block, 0, U16_MAX))

    def ee_info(self, store: Store) -> EeInfo:
        """The store's highest block id and its space figures (see EeInfo)."""
        calls = _calls(store)
        block_id = ctypes.c_uint16()
        self._ee_call(calls.max_block_id, ctypes.byref(block_id))
        space = [ctypes.c_uint32() for _ in range(3)]
        self._ee_call(calls.space_info, *map(ctypes.byref, space))
        return EeInfo(block_id.value, (space[0].value, space[1].value, space[2].value))

    # -- calls -------------------------------------------------------------------------

    def _h(self) -> int:
        if self._handle is None:
            raise ValueError(f"COM{self._port} is closed")
        return self._handle

    def _call(self, name: str, *args: Any) -> int:
        h = self._h()
        _close_lost_ports()
        before = lib.WComGetLastError()
        result: int = _stop.call(getattr(lib, name), h, *args)
        log.debug("COM%d: %s -> %d", self._port, name, result)
        if not result:
            raise _failure(name, before, self._port,
                           LineGoneError if _went_away(h) else None)
        return result

    def _ee_call(self, name: str, *args: Any, expect: Optional[int] = None) -> None:
        h = self._h()
        _close_lost_ports()
        result: int = _stop.call(getattr(lib, name), h, *args)
        log.debug("COM%d: %s -> %d", self._port, name, result)
        if not result or (expect is not None and result != expect):
            raise _ee_failure(name, self._port)


def _calls(store: Any) -> _StoreCalls:
    if not isinstance(store, Store):
        raise TypeError(f"store must be krx.EELITE or krx.EEFULL, not {store!r}")
    return _STORE_CALLS[store]


def _ee_range(store: Store, block: int, size: int, offset: int, end: int) -> None:
    if offset > size or end > size:
        raise ValueError(f"{store.value} block {block} holds {size} bytes: bytes {offset}"
                         f" to {end} lie beyond its end")


def open(port: Union[int, str] = 1, baud: int = 57600, *, device: Optional[str] = None,
         timeout: Optional[float] = None) -> Port:
    """Opens a port at `baud` Bd, 8 data bits, no parity, one stop bit, DTR low, RTS
    high, with a timeout of 0.25 s or `timeout` seconds; then waits 100 ms for the
    line to settle.

    `port` is a COM number (1 to 10) or, as serial.serial_for_url takes it, a device
    name: krx.open("sim:"), krx.open("/dev/ttyUSB0"), krx.open("rfc2217://host:4001")
    opens that device on the lowest COM number that is free (and that no KRX_COM<n>
    names another device for).

    With a COM number, the device is the one COM `port` resolves to (KRX_COM<port> if
    set and not empty, else the name set with set_device_name, else the platform's
    default), or `device` for this open ("sim:", "sim:bench2,power=off"). A
    KRX_COM<port> that names another device would override `device`: that is refused
    (ValueError).

    Raises OpenError when the port does not open (PortBusyError when it is in use),
    with the operating system's reason.
    """
    if isinstance(port, str):
        if device is not None:
            raise TypeError("krx.open() takes the device once: as its first argument or"
                            " as device=")
        return _open_free(port, baud, timeout)
    return _open(_args.integer("port", port, 1, lib.KRX_PORT_COUNT), baud, device, timeout)


def _open_free(device: str, baud: int, timeout: Optional[float]) -> Port:
    _args.device(device)
    for port in range(1, lib.KRX_PORT_COUNT + 1):
        if port in _open_ports or _override(port) not in ("", device):
            continue
        try:
            return _open(port, baud, device, timeout)
        except OpenError as e:
            if e.code != _DEVICE_IN_USE:  # opened through krx.lib: try the next
                raise
    raise ValueError(f"no COM port is free for {device!r}: all {lib.KRX_PORT_COUNT} are open"
                     f" or named otherwise by KRX_COM<n>")


def _open(port: int, baud: int, device: Optional[str], timeout: Optional[float]) -> Port:
    baud = _args.integer("baud", baud, 1, U32_MAX, " Bd")
    timeout_ms = None if timeout is None else _args.milliseconds("timeout", timeout)
    _close_lost_ports()
    index = port - 1
    previous: Optional[str] = None
    if device is not None:
        name = _args.device(device)
        override = _override(port)
        if override and override != device:
            raise ValueError(f"KRX_COM{port}={override} would override device={device!r}:"
                             f" unset it, or open another port")
        if not override:
            previous = device_name(port)
            lib.WComSetDeviceName(index, name)
    try:
        opened_on = device_name(port)
        before = lib.WComGetLastError()
        h = _stop.call(lib.WComOpen, index, baud)
    finally:
        if previous is not None:  # COM `port` names what it named before
            lib.WComSetDeviceName(index, os.fsencode(previous) or None)
    if h == lib.KRX_INVALID_HANDLE:
        raise _open_failure(before, port, opened_on)
    p = Port(h, port, opened_on)
    log.info("COM%d: open on %s at %d Bd", port, opened_on, baud)
    if timeout_ms is not None:
        try:
            p.timeout_ms = timeout_ms
        except BaseException:
            p.close()
            raise
    return p

"""The checked layer over libkrx: `open()` gives a `Port`, whose methods raise Error or
EeError on failure and take and give bytes as `bytes`."""
from __future__ import annotations

import ctypes
import enum
import operator
import os
from types import TracebackType
from typing import Any, Literal, NamedTuple, Optional, Type, Union

from ._errors import EeError, Error, KrxError
from ._library import Library

lib: Library  # set by krx/__init__.py once the library is loaded

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
BytesLike = Union[bytes, bytearray, memoryview]

_U32_MAX = 0xFFFFFFFF
_U16_MAX = 0xFFFF
_TEXT_SIZE = 80              # WComGetErrorString and WComGetErrorFunction fill 80 bytes
_EE_IN_PLACE_MAX = 27        # bytes one EEFULL write-in-place request carries
_HARDWARE_DATA_MAX = 29


def _int(name: str, value: Any, low: int, high: int, unit: str = "") -> int:
    """value as an int in low..high, or TypeError / ValueError naming it."""
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if isinstance(value, bool) or not low <= n <= high:
        raise ValueError(f"{name} must be {low} to {high}{unit}, not {value!r}")
    return n


def _bytes(name: str, data: Any) -> bytes:
    """A bytes-like object's bytes; a list of ints, a str or a count is refused."""
    if not isinstance(data, (str, int)):
        try:
            return bytes(memoryview(data))
        except TypeError:
            pass
    raise TypeError(f"{name} must be bytes-like (bytes, bytearray, memoryview),"
                    f" not {type(data).__name__}")


def _buffer(data: bytes) -> Any:
    """A C array holding data (one zero byte for empty data: never a null pointer)."""
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")


def error_texts(code: int) -> tuple[str, str]:
    """The function-name text and the message text of an ErrorCode, from the library's
    tables: error_texts(0x00010036) == ("WComOpen", "Device already in use")."""
    code = _int("code", code, 0, _U32_MAX)
    function = ctypes.create_string_buffer(_TEXT_SIZE)
    text = ctypes.create_string_buffer(_TEXT_SIZE)
    lib.WComGetErrorFunction(code, function)
    lib.WComGetErrorString(code, text)
    return function.value.decode("latin-1"), text.value.decode("latin-1")


def ee_error_text(number: int) -> str:
    """The text of an EE error number: ee_error_text(2) == "Data-Block doesnt exist"."""
    number = _int("number", number, -2**31, 2**31 - 1)
    return bytes(lib.GiveEeErrorStringToErrorNum(number)).decode("latin-1")


def _error(call: str, before: int, port: Optional[int]) -> Error:
    code = lib.WComGetLastError()
    function, text = error_texts(code)
    return Error(call, code, function, text, port, code == before)


def _ee_error(call: str, before: int, port: Optional[int]) -> EeError:
    number = lib.GiveLastEeError()
    return EeError(call, number, ee_error_text(number), port, number == before)


def device_name(port: int) -> str:
    """The device that COM `port` (1 to 10) resolves to now: KRX_COM<port> if set, else
    the name set with set_device_name, else the platform's default."""
    index = _int("port", port, 1, lib.KRX_PORT_COUNT) - 1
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
    "rfc2217://host:4001"); None removes the name. KRX_COM<port> still overrides it."""
    index = _int("port", port, 1, lib.KRX_PORT_COUNT) - 1
    lib.WComSetDeviceName(index, None if name is None else _device_bytes(name))


def _device_bytes(name: Any) -> bytes:
    if not isinstance(name, str):
        raise TypeError(f"a device name is a str, not {type(name).__name__}")
    if not name or "\0" in name:
        raise ValueError(f"a device name is a non-empty str without NUL, not {name!r}")
    return os.fsencode(name)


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


_STORE_CALLS = {
    Store.EELITE: _StoreCalls("WReadEeliteBlockBounded", "WGiveEeliteBlockVersionAndSize",
                              "WWriteEelite", "WWriteEeliteBlock", "WDeleteEeliteDataBlock",
                              "WGiveEeliteMaxBlockId", "WGiveSpaceInfoEelite", _U16_MAX),
    Store.EEFULL: _StoreCalls("WReadEefullBlockBounded", "WGiveEefullBlockVersionAndSize",
                              "WWriteEefull", "WWriteEefullBlock", "WDeleteEefullDataBlock",
                              "WGiveEefullMaxBlockId", "WGiveSpaceInfoEefull",
                              _EE_IN_PLACE_MAX),
}


class EeBlock(NamedTuple):
    """A block's size (bytes) and version (0 to 255)."""
    size: int
    version: int


class EeInfo(NamedTuple):
    """A store's highest block id and the three space values the phone reports, passed
    through as they come (32-bit numbers each)."""
    max_block_id: int
    space: tuple[int, int, int]


class Frame(NamedTuple):
    """A KRX Frame: its service byte and its data bytes (1 to 32 received)."""
    service: int
    data: bytes


Kind = Literal["normal", "fast", "tdma"]
_ENTRIES = {"normal": "WInitServiceMode", "fast": "WInitServiceModeFast",
            "tdma": "WInitTdmaServiceMode"}


class Port:
    """An open serial port with a phone on it; made by krx.open().

    As a context manager it closes the port on leaving the block, also when the block
    raises; nothing else closes it but close(). A method that fails raises krx.Error
    (or krx.EeError for the EEPROM stores) and leaves the port open. Bytes go in as any
    bytes-like object and come out as bytes. All calls come from one thread
    (krx.ThreadError otherwise)."""

    def __init__(self, handle: int, port: int, device: str) -> None:
        self._handle: Optional[int] = handle
        self._tracing = False
        self.port = port
        """The COM number, 1 to 10."""
        self.device = device
        """The device the port was opened on ("sim:", "/dev/ttyUSB0", ...)."""

    # -- life --------------------------------------------------------------------------

    @property
    def handle(self) -> int:
        """The library's PortHandle, for calls through krx.lib."""
        return self._h()

    @property
    def closed(self) -> bool:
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
        return f"<krx.Port COM{self.port} {self.device!r} {state}>"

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
        self._call("WComConfigure", _int("baud", baud, 1, _U32_MAX, " Bd"))

    @property
    def timeout(self) -> int:
        """How long a read waits for an answer, in ms (250 after open)."""
        ms = ctypes.c_uint32()
        self._call("WComGetTimeOut", ctypes.byref(ms))
        return ms.value

    @timeout.setter
    def timeout(self, ms: int) -> None:
        self._call("WComSetTimeOut", _int("timeout", ms, 0, _U32_MAX, " ms"))

    def trace(self, path: Optional[PathLike]) -> None:
        """Logs every byte of this port to the file `path` (created anew), with times in
        ms since the start; trace(None) stops it. A trace already running is stopped
        first; closing the port stops it too."""
        self._h()
        if self._tracing:
            self._tracing = False
            self._call("WComSopDebugging")
        if path is not None:
            self._call("WComStartDebugging", os.fsencode(path))
            self._tracing = True

    # -- frames ------------------------------------------------------------------------

    def write_frame(self, service: int, data: BytesLike) -> None:
        """Sends one KRX Frame: the service byte (0 to 255) and 1 to 33 data bytes."""
        service = _int("service", service, 0, 0xFF)
        raw = _bytes("data", data)
        _int("len(data)", len(raw), 1, lib.KRX_MAX_TX_DATA, " bytes")
        self._call("WComWrite", service, len(raw), _buffer(raw))

    def receive(self, service: int = 0, opcode: int = 0) -> Frame:
        """Waits up to the port's timeout (ms) for a Frame of `service` whose first data
        byte is `opcode` (0: any), skipping the Frames before it."""
        service = _int("service", service, 0, 0xFF)
        opcode = _int("opcode", opcode, 0, 0xFF)
        got_service, length = ctypes.c_uint8(), ctypes.c_uint8()
        data = (ctypes.c_uint8 * lib.KRX_MAX_RX_DATA)()
        self._call("WComReceive", service, opcode, ctypes.byref(got_service),
                   ctypes.byref(length), data)
        return Frame(got_service.value, bytes(data[:min(length.value, lib.KRX_MAX_RX_DATA)]))

    def request(self, service: int, data: BytesLike) -> Frame:
        """Sends a request Frame and waits for its answer: the Frame of the same service
        whose first data byte repeats the request's opcode (data[0])."""
        raw = _bytes("data", data)
        self.write_frame(service, raw)
        return self.receive(service, raw[0])

    # -- the phone's state -------------------------------------------------------------

    def ping(self, fast: bool = False) -> None:
        """Pings the phone: up to 3 attempts of one port timeout (ms) each, or one with
        fast=True. Raises Error when no ping answer came."""
        self._call("WPingMobileFast" if fast else "WPingMobile")

    def mode(self) -> Literal["service", "normal"]:
        """The phone's mode: "service", or "normal" for any other mode word. Raises
        Error when the phone gives no usable answer (switched off, or silent)."""
        result = ctypes.c_uint32()
        self._call("WTestServiceMode", ctypes.byref(result))
        return "service" if result.value == 0 else "normal"

    def service_mode(self, kind: Kind = "normal", dsp: bool = False, wait: int = 0) -> None:
        """Starts the phone in service mode through its bootstrap loader.

        kind: "normal" (at 19200 Bd, even parity), "fast" (at the port's speed, then
        one ping) or "tdma" (TDMA start byte). With dsp=False the entry ends once the
        phone has started and its start-up bytes are drained; with dsp=True it waits
        `wait` ms (0 to 65535), pings and loads the DSP image.
        """
        if kind not in _ENTRIES:
            raise ValueError(f"kind must be one of {', '.join(map(repr, _ENTRIES))},"
                             f" not {kind!r}")
        wait = _int("wait", wait, 0, _U16_MAX, " ms")
        if wait and not dsp:
            raise ValueError("wait (ms before the ping and the DSP load) needs dsp=True")
        self._call(_ENTRIES[kind], 0 if dsp else 1, wait)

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
        selector = _int("selector", selector, 0, 0xFF)
        info = ctypes.c_uint8()
        self._call("WGetHardwareInfo", selector, ctypes.byref(info))
        return info.value

    def hardware_data(self, selector: int) -> bytes:
        """The hardware data (1 to 29 bytes) of `selector` (0 to 255)."""
        selector = _int("selector", selector, 0, 0xFF)
        count = ctypes.c_uint8()
        data = (ctypes.c_uint8 * _HARDWARE_DATA_MAX)()
        self._call("WGetHardwareData", selector, ctypes.byref(count), data)
        return bytes(data[:min(count.value, _HARDWARE_DATA_MAX)])

    def peek(self, address: int, count: int) -> bytes:
        """Reads `count` bytes of phone memory from `address` (32-bit) on, in requests of
        up to 31 bytes. The range must end at or below 0xFFFFFFFF."""
        address = _int("address", address, 0, _U32_MAX)
        count = _int("count", count, 0, _U32_MAX - address, " bytes from that address")
        if count == 0:
            return b""
        buffer = (ctypes.c_uint8 * count)()
        self._call("WPeekMemory", address, address + count, buffer)
        return bytes(buffer)

    def poke(self, address: int, data: BytesLike) -> None:
        """Writes `data` into phone memory from `address` (32-bit) on, in requests of up
        to 25 bytes; on a failure the requests before it stay written."""
        address = _int("address", address, 0, _U32_MAX)
        raw = _bytes("data", data)
        _int("len(data)", len(raw), 0, _U32_MAX - address, " bytes from that address")
        if raw:
            self._call("WPokeMemory", address, address + len(raw), _buffer(raw))

    def contrast(self, value: int) -> None:
        """Sets the display contrast (0 to 255) at once; it is not stored (EEFULL block
        5007 keeps the stored value)."""
        self._call("WSetDisplayContrast", _int("contrast", value, 0, 0xFF))

    # -- EEPROM stores -----------------------------------------------------------------

    def ee_block_info(self, store: Store, block: int) -> EeBlock:
        """A block's size (bytes) and version."""
        calls = _calls(store)
        block = _int("block", block, 0, _U16_MAX)
        size, version = ctypes.c_uint16(), ctypes.c_uint8()
        self._ee_call(calls.block_info, block, ctypes.byref(size), ctypes.byref(version))
        return EeBlock(size.value, version.value)

    def ee_read(self, store: Store, block: int, offset: int = 0,
                length: Optional[int] = None) -> bytes:
        """Reads `length` bytes (all to the block's end when None) from `offset` (bytes)
        on out of the block; the phone sends the whole block. A range beyond the block
        raises ValueError."""
        calls = _calls(store)
        block = _int("block", block, 0, _U16_MAX)
        offset = _int("offset", offset, 0, _U16_MAX, " bytes")
        if length is not None:
            length = _int("length", length, 0, _U16_MAX, " bytes")
        size, version = ctypes.c_uint16(), ctypes.c_uint8()
        data = (ctypes.c_uint8 * _U16_MAX)()
        self._ee_call(calls.read_block, block, ctypes.byref(size), ctypes.byref(version),
                      data, _U16_MAX)
        end = size.value if length is None else offset + length
        _ee_range(store, block, size.value, offset, end)
        return bytes(data[offset:end])

    def ee_write(self, store: Store, block: int, offset: int, data: BytesLike) -> None:
        """Writes `data` into the existing block from `offset` (bytes) on; a range beyond
        the block raises ValueError and writes nothing. EELITE rewrites the whole block;
        EEFULL writes in place, in requests of up to 27 bytes (on a failure the requests
        before it stay written)."""
        calls = _calls(store)
        block = _int("block", block, 0, _U16_MAX)
        offset = _int("offset", offset, 0, _U16_MAX, " bytes")
        raw = _bytes("data", data)
        if not raw:
            return
        _ee_range(store, block, self.ee_block_info(store, block).size, offset,
                  offset + len(raw))
        for at in range(0, len(raw), calls.write_limit):
            part = raw[at:at + calls.write_limit]
            self._ee_call(calls.write, block, offset + at, len(part), _buffer(part),
                          expect=len(part))

    def ee_write_block(self, store: Store, block: int, data: BytesLike,
                       version: int = 0) -> None:
        """Makes the block anew: `data` (up to 65535 bytes) with `version` (0 to 255)."""
        calls = _calls(store)
        block = _int("block", block, 0, _U16_MAX)
        version = _int("version", version, 0, 0xFF)
        raw = _bytes("data", data)
        _int("len(data)", len(raw), 0, _U16_MAX, " bytes")
        self._ee_call(calls.write_block, block, len(raw), version, _buffer(raw))

    def ee_delete_block(self, store: Store, block: int) -> None:
        """Deletes the block."""
        calls = _calls(store)
        self._ee_call(calls.delete_block, _int("block", block, 0, _U16_MAX))

    def ee_info(self, store: Store) -> EeInfo:
        """The store's highest block id and its space values."""
        calls = _calls(store)
        block_id = ctypes.c_uint16()
        self._ee_call(calls.max_block_id, ctypes.byref(block_id))
        space = [ctypes.c_uint32() for _ in range(3)]
        self._ee_call(calls.space_info, *map(ctypes.byref, space))
        return EeInfo(block_id.value, (space[0].value, space[1].value, space[2].value))

    # -- calls -------------------------------------------------------------------------

    def _h(self) -> int:
        if self._handle is None:
            raise ValueError(f"COM{self.port} is closed")
        return self._handle

    def _call(self, name: str, *args: Any) -> int:
        h = self._h()
        before = lib.WComGetLastError()
        result: int = getattr(lib, name)(h, *args)
        if not result:
            raise _error(name, before, self.port)
        return result

    def _ee_call(self, name: str, *args: Any, expect: Optional[int] = None) -> None:
        h = self._h()
        before = lib.GiveLastEeError()
        result = getattr(lib, name)(h, *args)
        if not result or (expect is not None and result != expect):
            raise _ee_error(name, before, self.port)


def _calls(store: Any) -> _StoreCalls:
    if not isinstance(store, Store):
        raise TypeError(f"store must be krx.EELITE or krx.EEFULL, not {store!r}")
    return _STORE_CALLS[store]


def _ee_range(store: Store, block: int, size: int, offset: int, end: int) -> None:
    if offset > size or end > size:
        raise ValueError(f"{store.value} block {block} holds {size} bytes: bytes {offset}"
                         f" to {end} lie beyond its end")


def open(port: int = 1, baud: int = 57600, *, device: Optional[str] = None,
         timeout: Optional[int] = None) -> Port:
    """Opens COM `port` (1 to 10) at `baud` Bd, 8 data bits, no parity, one stop bit,
    DTR low, with a read timeout of 250 ms or `timeout` ms.

    The device is the one COM `port` resolves to (KRX_COM<port>, else the name set with
    set_device_name, else the platform's default), or `device` for this open ("sim:",
    "sim:bench2,power=off", "/dev/ttyUSB0", "rfc2217://host:4001"). A KRX_COM<port>
    that names another device would override `device`: that is refused (ValueError).
    Raises Error when the port does not open ("Device already in use", ...).
    """
    port = _int("port", port, 1, lib.KRX_PORT_COUNT)
    baud = _int("baud", baud, 1, _U32_MAX, " Bd")
    if timeout is not None:
        timeout = _int("timeout", timeout, 0, _U32_MAX, " ms")
    index = port - 1
    previous: Optional[str] = None
    if device is not None:
        name = _device_bytes(device)
        override = os.environ.get(f"KRX_COM{port}")
        if override is not None and override != device:
            raise ValueError(f"KRX_COM{port}={override} would override device={device!r}:"
                             f" unset it, or open another port")
        if override is None:
            previous = device_name(port)
            lib.WComSetDeviceName(index, name)
    try:
        opened_on = device_name(port)
        before = lib.WComGetLastError()
        h = lib.WComOpen(index, baud)
    finally:
        if previous is not None:  # COM `port` names what it named before
            lib.WComSetDeviceName(index, os.fsencode(previous) or None)
    if h == lib.KRX_INVALID_HANDLE:
        raise _error("WComOpen", before, port)
    p = Port(h, port, opened_on)
    if timeout is not None:
        try:
            p.timeout = timeout
        except BaseException:
            p.close()
            raise
    return p

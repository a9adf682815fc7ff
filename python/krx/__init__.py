"""KRX: a mobile phone's serial service protocol, from Python.

    import krx

    with krx.open(port=1) as phone:          # COM1 at 57600 Bd; or krx.open("sim:")
        phone.ping()
        if phone.identification() == 0x1E:
            phone.ee_write(krx.EEFULL, 5007, 0, bytes([0x2C, 0x2C]))
            phone.contrast(0x2C)
        phone.off()

`krx.open` gives a `Port`, whose methods raise `krx.Error` (.code, .function, .text
from the library's tables) or, for the EEPROM stores, `krx.EeError` (.number, .text),
each as a subclass that says the kind: `krx.NoAnswerError` (also a TimeoutError),
`krx.OpenError` and `krx.PortBusyError`, `krx.LineGoneError`, `krx.PortError` (these
also OSError), `krx.EeBlockNotFoundError`, ... Times are in seconds (timeout=0.25).
`krx.list_ports()` lists the machine's serial devices (`krx.PortInfo`), as pyserial's
list_ports does. `krx.lib` is the library's whole C interface (include/krx/krx.h)
through ctypes.

The package logs opens, closes and failures (INFO) and each Frame and library call
(DEBUG) to the logger "krx", which prints nothing until the program configures
logging (logging.basicConfig(level=logging.INFO)).

The library keeps process-wide state without locks: one process, one thread. A call
from a second thread while the first still lives raises `krx.ThreadError`.

The library is loaded from KRX_LIBRARY=PATH if set, else from the source tree's
build/lib/libkrx.so, else as the installed libkrx.so.1 (on Windows: krx.dll beside
the package, else on PATH).
"""
from __future__ import annotations

import importlib
import logging

from . import _library, _list_ports, _port, _stop, _tree
from ._errors import (EeBlockBusyError, EeBlockIncompleteError, EeBlockNotFoundError,
                      EeError, EeLineError,
                      EeNoSpaceError, EeNotSupportedError, Error, KrxError, LineGoneError,
                      NoAnswerError, OpenError, PortBusyError, PortError)
from ._library import Library
from ._list_ports import PortInfo, list_ports
from ._port import (EEFULL, EELITE, EeBlock, EeInfo, Frame, Port, Store, device_name,
                    ee_error_text, error_texts, set_device_name)
from ._port import open as open  # exported, though not by `import *`
from ._thread import ThreadError


def _version() -> str:
    try:  # written when the wheel is built
        return str(importlib.import_module("._version", __name__).__version__)
    except ImportError:
        tree = _tree.root()
        return _tree.version(tree) if tree is not None else "0+unknown"


__version__ = _version()

logging.getLogger("krx").addHandler(logging.NullHandler())

lib: Library = _library.bind()
_port.lib = lib
_stop.lib = lib
_list_ports.lib = lib

# Not "open": `from krx import *` leaves the builtin open alone (krx.open stays).
__all__ = [
    "EEFULL", "EELITE", "EeBlock", "EeBlockBusyError", "EeBlockIncompleteError",
    "EeBlockNotFoundError", "EeError",
    "EeInfo", "EeLineError", "EeNoSpaceError", "EeNotSupportedError", "Error", "Frame",
    "KrxError", "LineGoneError", "Library", "NoAnswerError", "OpenError", "Port",
    "PortBusyError", "PortError", "PortInfo", "Store", "ThreadError", "device_name",
    "ee_error_text", "error_texts", "lib", "list_ports", "set_device_name",
]

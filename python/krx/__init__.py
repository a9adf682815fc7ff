"""KRX: a mobile phone's serial service protocol, from Python.

    import krx

    with krx.open(port=1) as phone:          # COM1 at 57600 Bd; or device="sim:"
        phone.ping()
        if phone.identification() == 0x1E:
            phone.ee_write(krx.EEFULL, 5007, 0, bytes([0x2C, 0x2C]))
            phone.contrast(0x2C)
        phone.off()

`krx.open` gives a `Port`, whose methods raise `krx.Error` (.code, .function, .text
from the library's tables) or, for the EEPROM stores, `krx.EeError` (.number, .text).
`krx.lib` is the library's whole C interface (include/krx/krx.h) through ctypes.

The library keeps process-wide state without locks: one process, one thread. A call
from a second thread while the first still lives raises `krx.ThreadError`.

The library is loaded from KRX_LIBRARY=PATH if set, else from the source tree's
build/lib/libkrx.so, else as the installed libkrx.so.1.
"""
from __future__ import annotations

from . import _library, _port
from ._errors import EeError, Error, KrxError
from ._library import Library
from ._port import (EEFULL, EELITE, EeBlock, EeInfo, Frame, Port, Store, device_name,
                    ee_error_text, error_texts, open, set_device_name)
from ._thread import ThreadError

__version__ = "1.0.0"

lib: Library = _library.bind()
_port.lib = lib

__all__ = [
    "EEFULL", "EELITE", "EeBlock", "EeError", "EeInfo", "Error", "Frame", "KrxError",
    "Library", "Port", "Store", "ThreadError", "device_name", "ee_error_text",
    "error_texts", "lib", "open", "set_device_name",
]

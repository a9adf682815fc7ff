"""The C interface of libkrx as ctypes signatures: one row per function of krx/krx.h.

Each row is the function's result type and its parameter types, in the header's order.
tests/python/test_header.py reads the header and holds every row against it: a function
added to the header needs its row here (and one that left the header, its row removed).

Types: PortHandle is a 32-bit signed number; intptr_t is c_ssize_t (a descriptor, or
on Windows a HANDLE); pointers to numbers are POINTER(c_...)
(const or not: ctypes has no const); `char*` buffers the library writes into are
POINTER(c_char) (pass ctypes.create_string_buffer); `const char*` is c_char_p (pass
bytes or None). The header's structs are ctypes Structures of the same fields (STRUCTS).
"""
from __future__ import annotations

from ctypes import (CFUNCTYPE, POINTER, Structure, c_char, c_char_p, c_int, c_int32, c_ssize_t,
                    c_uint8, c_uint16, c_uint32, c_void_p)
from typing import Any, Dict, List, Optional, Tuple

Handle = c_int32  # PortHandle
_U8P = POINTER(c_uint8)
_U16P = POINTER(c_uint16)
_U32P = POINTER(c_uint32)
_CharOut = POINTER(c_char)

Signature = Tuple[Optional[Any], List[Any]]


class KrxSerialDevice(Structure):
    """One serial device of the machine, as WComListDevices writes it. Set `size` of
    the first entry to ctypes.sizeof(KrxSerialDevice) before the call."""
    _fields_ = [
        ("size", c_uint32),
        ("device", c_char * 256),
        ("by_id", c_char * 256),
        ("bus", c_char * 16),
        ("vendor_id", c_char * 8),
        ("product_id", c_char * 8),
        ("serial", c_char * 128),
        ("manufacturer", c_char * 128),
        ("product", c_char * 128),
        ("opens", c_int32),
        ("open_failure", c_char * 128),
    ]


STRUCTS: Dict[str, Any] = {"KrxSerialDevice": KrxSerialDevice}

# KrxMessageBoxFn: the message box of WComSetMessageBox (owner, caption, text).
MessageBoxFn = CFUNCTYPE(c_int, c_void_p, c_char_p, c_char_p)

FUNCTIONS: Dict[str, Signature] = {
    # Version
    "WGetLibraryVersion": (c_char_p, []),

    # Port table and line configuration
    "WComOpen": (Handle, [c_int, c_uint32]),
    "WComClose": (c_int, [Handle]),
    "WComConfigure": (c_int, [Handle, c_uint32]),
    "WComParity": (c_int, [Handle, c_uint8]),
    "WGetComConfiguration": (c_int, [Handle, _U32P]),
    "WComSetTimeOut": (c_int, [Handle, c_uint32]),
    "WComGetTimeOut": (c_int, [Handle, _U32P]),
    "WSetIgnition": (c_int, [Handle]),
    "WResetIgnition": (c_int, [Handle]),
    "WControlIgnition": (c_int, [Handle, c_int]),
    "WComSetDeviceName": (None, [c_int, c_char_p]),
    "WComGetDeviceName": (c_int, [c_int, _CharOut, c_int]),
    "WComGetOpenFailure": (c_int, [_CharOut, c_int, _CharOut, c_int]),
    "WComGetLineFailure": (c_int, [Handle, _CharOut, c_int]),
    "WComListDevices": (c_int, [POINTER(KrxSerialDevice), c_int, c_int]),
    "WComDeviceWentAway": (c_int, [Handle]),
    "WComLoadDeviceNames": (c_int, [c_char_p, _CharOut, c_int]),
    "WComTryDevice": (c_int, [c_char_p, c_uint32, c_int, c_int, c_int, _CharOut, c_int]),
    "WComTryDeviceWithin": (c_int, [c_char_p, c_uint32, c_int, c_int, c_int, c_uint32, _CharOut,
                                    c_int]),

    # Error codes and messages
    "WComGetLastError": (c_uint32, []),
    "WComGetErrorString": (None, [c_uint32, _CharOut]),
    "WComGetErrorFunction": (None, [c_uint32, _CharOut]),
    "WComPrintLastError": (c_int, [c_void_p]),
    "WComSetMessageBox": (None, [MessageBoxFn]),

    # Stopping
    "WComInterrupt": (None, []),
    "WComClearInterrupt": (None, []),
    "WComInterruptRequested": (c_int, []),
    "WComSetInterruptFd": (c_int, [c_ssize_t]),

    # Raw byte I/O
    "WComPut": (c_int, [Handle, c_uint8]),
    "WComGet": (c_int, [Handle, _U8P]),
    "WComGetWithTimeOut": (c_int, [Handle, _U8P, c_uint32]),
    "WComSendString": (c_int, [Handle, c_uint8, _U8P]),
    "WComGetString": (c_int, [Handle, c_uint8, _CharOut]),

    # Trace log
    "WComStartDebugging": (c_int, [Handle, c_char_p]),
    "WComSopDebugging": (c_int, [Handle]),

    # KRX Frames
    "WComWrite": (c_int, [Handle, c_uint8, c_uint8, _U8P]),
    "WComRead": (c_int, [Handle, _U8P, _U8P, _U8P]),
    "WComReceive": (c_int, [Handle, c_uint8, c_uint8, _U8P, _U8P, _U8P]),
    "WGetWord": (c_uint16, [_U8P]),
    "WGetLong": (c_uint32, [_U8P]),

    # Request catalogue, memory, hardware identification
    "WPing": (c_int, [Handle]),
    "WReadMemory": (c_int, [Handle, c_uint32, c_int]),
    "WAWriteMemoryByte": (c_int, [Handle, c_uint32, c_int]),
    "WAWriteMemoryWord": (c_int, [Handle, c_uint32, c_int]),
    "WAWriteMemoryBlock": (c_int, [Handle, c_uint32, c_int, _U8P]),
    "WGetDispBuffAdr": (c_int, [Handle]),
    "WDispUpdate": (c_int, [Handle, c_int, c_int, c_int, c_int]),
    "WGetL1Trace": (c_int, [Handle]),
    "WDisplayState": (c_int, [Handle, c_int]),
    "WRedirectDisp": (c_int, [Handle]),
    "WRestoreDisp": (c_int, [Handle]),
    "WSetContrast": (c_int, [Handle, c_int]),
    "WToneOn": (c_int, [Handle, c_int, c_int, c_int]),
    "WToneOff": (c_int, [Handle]),
    "WDispType": (c_int, [Handle]),
    "WSendKillMobile": (c_int, [Handle]),
    "WReadSensors": (c_int, [Handle]),
    "WSetEnvTemp": (c_int, [Handle, c_int]),
    "WGetDispColorAdr": (c_int, [Handle]),
    "WGetPseudoRegAddress": (c_int, [Handle]),
    "WGetHardwareIdent": (c_int, [Handle]),
    "WGetHardwareInf": (c_int, [Handle, c_int]),
    "WGetHardwareDat": (c_int, [Handle, c_int]),
    "WGetMobileMode": (c_int, [Handle]),
    "WSwitchOffDisp": (c_int, [Handle]),
    "WToneOV": (c_int, [Handle, c_int, c_int]),
    "WSendTestVibra": (c_int, [Handle, c_int]),
    "WClickVorlanKey": (c_int, [Handle, c_int, c_int, c_int]),
    "WSendCpuSpeedCommand": (c_int, [Handle, c_int]),
    "WEnablePciSapi": (c_int, [Handle]),
    "WDisablePciSapi": (c_int, [Handle]),
    "WGenerateDispPattern": (c_int, [Handle, c_int]),
    "WSwitchMobileOff": (c_int, [Handle]),
    "WGetPciInf": (c_int, [Handle, c_int]),
    "WPeekByte": (c_int, [Handle, c_uint32, _U8P]),
    "WPeekWord": (c_int, [Handle, c_uint32, _U16P]),
    "WPeekMemory": (c_int, [Handle, c_uint32, c_uint32, _U8P]),
    "WPokeByte": (c_int, [Handle, c_uint32, c_uint8]),
    "WPokeWord": (c_int, [Handle, c_uint32, c_uint16]),
    "WPokeMemory": (c_int, [Handle, c_uint32, c_uint32, _U8P]),
    "WGetMemoryTransferred": (c_uint32, []),
    "WGetHardwareIdentification": (c_int, [Handle, _U32P]),
    "WGetHardwareInfo": (c_int, [Handle, c_int, _U8P]),
    "WGetHardwareData": (c_int, [Handle, c_int, _U8P, _U8P]),

    # Service mode, bootstrap loader, DSP
    "WSendTriggerAndWaitForAck": (c_int, [Handle]),
    "WSendBootBlock": (c_int, [Handle, c_int, _U8P]),
    "WBoot": (c_int, [Handle, c_int, c_int, c_int]),
    "WRestoreCom": (c_int, [Handle, c_uint32]),
    "WInitServiceMode": (c_int, [Handle, c_uint32, c_uint16]),
    "WInitServiceModeFast": (c_int, [Handle, c_uint32, c_uint16]),
    "WInitTdmaServiceMode": (c_int, [Handle, c_uint32, c_uint16]),
    "WRestartQMR": (c_int, [Handle, c_uint32, c_uint16]),
    "WMobileOn": (c_int, [Handle]),
    "WMobileOnTDMA": (c_int, [Handle]),
    "WMobOn": (c_int, [Handle]),
    "WTestServiceMode": (c_int, [Handle, _U32P]),
    "WTestKRXSecurityMode": (c_int, [Handle, _U32P]),
    "WPingMobile": (c_int, [Handle]),
    "WPingMobileFast": (c_int, [Handle]),
    "WMobileOff": (c_int, [Handle]),
    "WKillMobile": (c_int, [Handle]),
    "WSwitchFromQMRToNormalMode": (c_int, [Handle]),
    "WSwitchFromQMRToGsmMode": (c_int, [Handle]),
    "WSwitchFromQMRToTdmaMode": (c_int, [Handle]),
    "WSwitchQMR": (c_int, [Handle]),
    "WBootCommandDSP": (c_int, [Handle, c_uint32]),
    "WSendCommandDSP": (c_int, [Handle, c_uint16, _U16P]),
    "WDSPPrepareToBoot": (c_int, [Handle]),
    "WActivateTimingCommand": (c_int, [Handle]),
    "WReadDSPFirmwareVersionCommand": (c_int, [Handle]),
    "WGbsAlloc": (c_int, [Handle, c_uint16]),
    "WGbsFree": (c_int, [Handle, c_uint32]),
    "WGbsRedirect": (c_int, [Handle, c_uint8, c_uint8]),
    "WResetDSP": (c_int, [Handle]),
    "WDebugDSP": (c_int, [Handle]),
    "WBootDSP": (c_int, [Handle, c_uint16, _U8P]),
    "WGbsAllocMem": (c_int, [Handle, c_uint16, _U32P]),
    "WGbsFreeMem": (c_int, [Handle, c_uint32]),
    "WCommandDSP": (c_int, [Handle, c_uint16, _U16P]),
    "WInitDSP": (c_int, [Handle, c_uint16, c_uint16, c_uint16, c_uint8, c_uint8, c_uint8, c_uint16, c_uint16]),
    "WSetDSPFactoryMode": (c_int, [Handle, c_uint16]),
    "WActivateTiming": (c_int, [Handle]),
    "WReadDSPFirmwareVersion": (c_int, [Handle, _U16P]),

    # EEPROM store, display, IQ records
    "MDeleteEeliteDataBlock": (c_int, [Handle, c_int]),
    "MDeleteEefullDataBlock": (c_int, [Handle, c_int]),
    "MWriteEeliteBlock": (c_int, [Handle, c_int, c_int, c_int, _U8P]),
    "MWriteEefullBlock": (c_int, [Handle, c_int, c_int, c_int, _U8P]),
    "MReadEeliteBlock": (c_int, [Handle, c_int, _U16P, _U8P, _U8P]),
    "MReadEefullBlock": (c_int, [Handle, c_int, _U16P, _U8P, _U8P]),
    "MReadEeliteBlockBounded": (c_int, [Handle, c_int, _U16P, _U8P, _U8P, c_uint32]),
    "MReadEefullBlockBounded": (c_int, [Handle, c_int, _U16P, _U8P, _U8P, c_uint32]),
    "MGiveEeliteMaxBlockId": (c_int, [Handle, _U16P]),
    "MGiveEefullMaxBlockId": (c_int, [Handle, _U16P]),
    "MGiveEeliteBlockVersionAndSize": (c_int, [Handle, c_int, _U16P, _U8P]),
    "MGiveEefullBlockVersionAndSize": (c_int, [Handle, c_int, _U16P, _U8P]),
    "MReadEelite": (c_uint16, [Handle, c_int, c_int, c_int, _U8P]),
    "MReadEefull": (c_uint16, [Handle, c_int, c_int, c_int, _U8P]),
    "MWriteEelite": (c_uint16, [Handle, c_int, c_int, c_int, _U8P]),
    "MWriteEefullOld": (c_uint16, [Handle, c_int, c_int, c_int, _U8P]),
    "MWriteEefull": (c_uint16, [Handle, c_int, c_int, c_int, _U8P]),
    "MGenerateEmptyEeliteBlock": (c_int, [Handle, c_int, c_int, c_int]),
    "MGenerateEmptyEefullBlock": (c_int, [Handle, c_int, c_int, c_int]),
    "MForceGarbageCollectionEefull": (c_int, [Handle]),
    "MInvalidateUserDataInstance": (c_int, [Handle, c_int]),
    "MGiveIncompleteBlock": (c_int, [POINTER(c_int), _U16P, _U8P, _U16P, _U8P, c_uint32, c_int]),
    "MGiveSpaceInfoEelite": (c_int, [Handle, _U32P, _U32P, _U32P]),
    "MGiveSpaceInfoEefull": (c_int, [Handle, _U32P, _U32P, _U32P]),
    "MGiveSpaceInfo4Eelite": (c_int, [Handle, _U32P, _U32P]),
    "MEraseCompleteEelite": (c_int, [Handle]),
    "MEraseCompleteEefull": (c_int, [Handle]),
    "WDeleteEeliteDataBlock": (c_int, [Handle, c_int]),
    "WDeleteEefullDataBlock": (c_int, [Handle, c_int]),
    "WWriteEeliteBlock": (c_int, [Handle, c_int, c_int, c_int, _U8P]),
    "WWriteEefullBlock": (c_int, [Handle, c_int, c_int, c_int, _U8P]),
    "WReadEeliteBlock": (c_int, [Handle, c_int, _U16P, _U8P, _U8P]),
    "WReadEefullBlock": (c_int, [Handle, c_int, _U16P, _U8P, _U8P]),
    "WReadEeliteBlockBounded": (c_int, [Handle, c_int, _U16P, _U8P, _U8P, c_uint32]),
    "WReadEefullBlockBounded": (c_int, [Handle, c_int, _U16P, _U8P, _U8P, c_uint32]),
    "WGiveEeliteMaxBlockId": (c_int, [Handle, _U16P]),
    "WGiveEefullMaxBlockId": (c_int, [Handle, _U16P]),
    "WGiveEeliteBlockVersionAndSize": (c_int, [Handle, c_int, _U16P, _U8P]),
    "WGiveEefullBlockVersionAndSize": (c_int, [Handle, c_int, _U16P, _U8P]),
    "WReadEelite": (c_uint16, [Handle, c_int, c_int, c_int, _U8P]),
    "WReadEefull": (c_uint16, [Handle, c_int, c_int, c_int, _U8P]),
    "WWriteEelite": (c_uint16, [Handle, c_int, c_int, c_int, _U8P]),
    "WWriteEefull": (c_uint16, [Handle, c_int, c_int, c_int, _U8P]),
    "WForceGarbageCollectionEefull": (c_int, [Handle]),
    "WGiveSpaceInfo4Eelite": (c_int, [Handle, _U32P, _U32P]),
    "WGiveSpaceInfoEelite": (c_int, [Handle, _U32P, _U32P, _U32P]),
    "WGiveSpaceInfoEefull": (c_int, [Handle, _U32P, _U32P, _U32P]),
    "WEraseCompleteEefull": (c_int, [Handle]),
    "WEraseCompleteEelite": (c_int, [Handle]),
    "WGenerateEmptyEeliteBlock": (c_int, [Handle, c_int, c_int, c_int]),
    "WGenerateEmptyEefullBlock": (c_int, [Handle, c_int, c_int, c_int]),
    "WInvalidateUserDataInstance": (c_int, [Handle, c_int]),
    "WGiveIncompleteBlock": (c_int, [POINTER(c_int), _U16P, _U8P, _U16P, _U8P, c_uint32, c_int]),
    "GiveLastEeError": (c_int32, []),
    "GiveEeErrorStringToErrorNum": (c_char_p, [c_int32]),
    "WGetDisplayBufferAddress": (c_int, [Handle, _U32P]),
    "WRedirectDisplay": (c_int, [Handle]),
    "WRestoreDisplay": (c_int, [Handle]),
    "WSwitchOffDisplay": (c_int, [Handle]),
    "WSetDisplayContrast": (c_int, [Handle, c_int]),
    "WGetZ44DisplayType": (c_int, [Handle, _U8P]),
    "WGetDisplay": (c_int, [Handle, _U8P, _U8P, _U8P, _U8P]),
    "WGenerateDisplayPattern": (c_int, [Handle, c_int]),
    "WWriteDisplay": (c_int, [Handle, c_uint16, c_uint16, _U8P]),
    "WWriteDisplayGeneric": (c_int, [Handle, c_uint16, c_uint16, c_uint16, _U8P]),
    "WWriteT61NDisplay": (c_int, [Handle, c_uint16, c_uint16, _U8P]),
    "WWriteDisplayContrastToEEFull": (c_int, [Handle, c_uint8]),
    "WWriteVRefForDisplayContrastToEefull": (c_int, [Handle, c_uint16]),
    "WWriteIQOffsetAmplToEELite": (c_int, [Handle, c_uint16, c_uint16, c_uint16, c_uint16, c_uint8, c_uint8]),
    "WReadIQOffsetAmplFromEELite": (c_int, [Handle, _U16P, _U16P, _U16P, _U16P, _U8P, _U8P]),
    "WWriteV82IQOffsetAmplToEELite": (c_int, [Handle, c_uint16, c_uint16, c_uint16, c_uint16, c_uint8, c_uint8]),
    "WReadV82IQOffsetAmplFromEELite": (c_int, [Handle, _U16P, _U16P, _U16P, _U16P, _U8P, _U8P]),
    "WWriteQ27IQOffsetAmplToEELite": (c_int, [Handle, c_uint16, c_uint16, c_uint16, c_uint16, c_uint16, c_uint16, c_uint8, c_uint8]),
    "WReadQ27IQOffsetAmplFromEELite": (c_int, [Handle, _U16P, _U16P, _U16P, _U16P, _U16P, _U16P, _U8P, _U8P]),
    "WWriteT61NIQOffsetAmplToEELite": (c_int, [Handle, c_uint16, c_uint16, c_uint8, c_uint8]),
    "WReadT61NIQOffsetAmplFromEELite": (c_int, [Handle, _U16P, _U16P, _U8P, _U8P]),
}

# Data the library exports: the DSP images (bytes) and their lengths (16-bit counts).
# Each image's length is the value of the row that names it.
DATA_LENGTHS: Dict[str, Any] = {
    "DSP_VP0_Len": c_uint16,
    "DSP_Funktest_Len": c_uint16,
}
DATA_ARRAYS: Dict[str, Tuple[Any, str]] = {
    "DSP_VP0_Prog": (c_uint8, "DSP_VP0_Len"),
    "DSP_Funktest_Prog": (c_uint8, "DSP_Funktest_Len"),
}

# The header's integer constants.
CONSTANTS: Dict[str, int] = {
    "KRX_INVALID_HANDLE": -1,
    "KRX_PORT_COUNT": 10,
    "KRX_MAX_RX_DATA": 32,
    "KRX_MAX_TX_DATA": 33,
    "KRX_LATE_ANSWER_TIMEOUTS": 16,
    "KRX_LATE_ANSWER_MAX_MS": 30000,
    "KRX_VERSION_MAJOR": 1,
    "KRX_VERSION_MINOR": 1,
    "KRX_VERSION_PATCH": 0,
    "KRX_ERROR_INTERRUPTED": 0x004B0052,
}

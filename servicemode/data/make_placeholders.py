#!/usr/bin/env python3
"""Writes the placeholder data files of this folder (see README.md).

Each file is a marker text followed by a pseudo-random byte sequence, so that a
transfer that drops, repeats or reorders a piece shows up in a byte-by-byte compare.
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


def placeholder(marker: bytes, size: int, seed: int) -> bytes:
    out = bytearray(marker[:size])
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def boot_block() -> bytes:
    block = bytearray(placeholder(b"KRX PLACEHOLDER BOOT BLOCK ", 104, 0x104))
    for at in (50, 70, 78, 86):  # start mode, start mode, system byte, option byte
        block[at] = 0
    return bytes(block)


FILES = {
    "boot_block.bin": boot_block(),
    "dsp_vp0.bin": placeholder(b"KRX PLACEHOLDER DSP VP0 IMAGE ", 2524, 0x9DC),
    "dsp_funktest.bin": placeholder(b"KRX PLACEHOLDER DSP FUNKTEST IMAGE ", 1904, 0x770),
}

if __name__ == "__main__":
    for name, data in FILES.items():
        (HERE / name).write_bytes(data)

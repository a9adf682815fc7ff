#!/usr/bin/env python3
"""Writes the seed corpora under corpus/<target>/: a few inputs per target that
reach its main paths (valid Frames, resynchronisation, every EE operation with a
well-formed answer, a configuration file, the panel file)."""
import pathlib
import shutil

here = pathlib.Path(__file__).resolve().parent
corpus = here / "corpus"


def frame(service, data):
    return bytes([service, len(data), service ^ len(data)]) + bytes(data)


def write(target, name, data):
    d = corpus / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


# frame_reader: mode, timeout index, service, opcode, gap, chunk size, then the stream.
ping = frame(0x02, [0x14, 0xAA])
write("frame_reader_fuzz", "read_one", bytes([0, 4, 0, 0, 0, 31]) + ping)
write("frame_reader_fuzz", "receive_match", bytes([1, 4, 0x02, 0x14, 0, 31]) + frame(0x05, [0x3F, 7, 0]) + ping)
write("frame_reader_fuzz", "resync", bytes([0, 4, 0, 0, 0, 31]) + bytes([0x05, 0x03, 0x07, 0x11]) + ping)
write("frame_reader_fuzz", "length_zero_and_33", bytes([0, 4, 0, 0, 0, 31]) + bytes([0x02, 0x00, 0x02, 0x02, 0x21, 0x23]) + ping)
write("frame_reader_fuzz", "slow_chunks", bytes([1, 5, 0, 0, 40, 2]) + frame(0x14, list(range(32))) + ping)
write("frame_reader_fuzz", "noise", bytes([0, 3, 0, 0, 3, 7]) + bytes(range(0, 256, 3)) + ping)

# ee_answer: operation, block id (2), offset, length, version, then replies:
# head (bit 7 wrap into an EE Frame, bit 6 wrong check, count), delay, bytes.
def reply(body, wrap=True, bad=False, delay=1):
    head = len(body) | (0x80 if wrap else 0) | (0x40 if bad else 0)
    return bytes([head, delay]) + bytes(body)

operations = [
    ("delete", [0x07]), ("delete_eefull", [0x17]), ("write_block", [0x01]),
    ("write_block_eefull", [0x11]), ("read_block", [0x05, 5, 0, 1]),
    ("read_block_eefull", [0x15, 5, 0, 1]), ("max_block_id", [0x06, 0x8F, 0x13]),
    ("max_block_id_eefull", [0x16, 0x8F, 0x13]), ("version_and_size", [0x05, 30, 0, 2]),
    ("read_part", [0x05, 25, 0, 1]), ("read_part_eefull", [0x15, 25, 0, 1]),
    ("write_part", [0x05, 25, 0, 1]), ("write_part_eefull_old", [0x15, 25, 0, 1]),
    ("write_in_place", [0x50]), ("generate_empty", [0x01]), ("generate_empty_eefull", [0x11]),
    ("garbage_collection", [0x1B]), ("invalidate", [0x51, 3]), ("space_info", [0x08] + [1] * 12),
    ("space_info_4", [0x08] + [2] * 12), ("erase", [0x09]), ("erase_eefull", [0x19]),
]
for index, (name, first) in enumerate(operations):
    args = bytes([index, 0x8F, 0x13, 0, 8, 3])
    replies = reply(first)
    if name.startswith(("read_block", "read_part", "write_part")):
        replies += reply(first) + reply([first[0] - 1] + list(range(20))) + reply([first[0] - 1] + list(range(5)))
        replies += reply([first[0] - 4]) + reply([first[0] - 3]) * 2 + reply([first[0] - 2])
    if name == "write_in_place":
        replies += reply([0x1A])
    if name.startswith(("write_block", "generate")):
        replies += reply([first[0] + 1]) * 3 + reply([first[0] + 2])
    write("ee_answer_fuzz", name, args + replies)
write("ee_answer_fuzz", "status_then_retry", bytes([13, 0x8F, 0x13, 0, 2, 0]) + reply([0x20]) + reply([0x1A]))
write("ee_answer_fuzz", "bad_check", bytes([8, 1, 0, 0, 0, 0]) + reply([0x05, 4, 0, 1], bad=True) + reply([0x05, 4, 0, 1]))
write("ee_answer_fuzz", "raw_bytes", bytes([9, 1, 0, 0, 4, 0]) + reply([0x14, 0x05, 0x11, 0x05, 4, 0, 1, 0], wrap=False))

write("ini_reader_fuzz", "default", b"[Mobile]\nComPort=3\n")
write("ini_reader_fuzz", "comments", b"; settings\n[Mobile]\r\nComPort = 12 ; chosen\r\n\r\n[Other]\nKey=Value\n")
write("ini_reader_fuzz", "odd", b"[mobile]\ncomport=-5\n[]\n=x\nnoequals\n[Mobile\n")

panels = corpus / "panel_file_fuzz"
panels.mkdir(parents=True, exist_ok=True)
shutil.copy(here.parent / "ui" / "test.uir", panels / "test.uir")
write("panel_file_fuzz", "small", b'panel 1 main\n  title "x"\n  size 10 10\ncontrol 2 numeric\n  range 1 10\n  default 1\n')

#!/usr/bin/env python3
"""Writes the starting inputs of velmora-fuzz into tests/fuzz/corpus.

The layout is the one ShellPrintFuzz.cpp reads: setup, attribute, column,
row, refusals, four numbers, then the format and the labels as UTF-16LE,
each ended by a 0 unit.
"""
import pathlib
import re
import struct

HERE = pathlib.Path(__file__).resolve().parent

SHELL2, SHELL1, CONSOLE_ONLY, REDIRECT = 0, 1, 2, 3
SIZE_80X25, SIZE_13X13, SIZE_1X1, SIZE_200X60 = 0, 4, 8, 12
DEVICE_ERROR = (1 << 63) | 7


def seed(setup, attribute, column, row, texts, refusals=0, numbers=(0, 0, 0, 0)):
    head = struct.pack("<BBhhQ4Q", setup, attribute, column, row, refusals,
                       *[n & 0xFFFFFFFFFFFFFFFF for n in numbers])
    return head + b"".join(t.encode("utf-16-le") + b"\0\0" for t in texts)


def labels():
    """The rows of the label table: column, row, format, label."""
    rows = []
    for line in (HERE.parent.parent / "Host" / "Labels" / "labels.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            column, row, fmt, _foreground, label = line.split(maxsplit=4)
            rows.append((int(column), int(row), fmt, label))
    return rows


# Each label as Velmora prints it, named by the first word in its brackets.
SEEDS = {
    "label-" + re.search(r"\[(\w+)", label).group(1):
        seed(SHELL2, 0x07, column, row, [fmt, label])
    for column, row, fmt, label in labels()
}
SEEDS |= {
    "numbers": seed(SHELL1, 0x1F, 0, 0, ["%H%-6d|%05x|%lX|%r%N"],
                    numbers=(-42, 0xBEEF, 0x123456789ABCDEF0, DEVICE_ERROR)),
    "widths": seed(SHELL2, 0x47, 2, 20, ["[%*s][%-8a]%c%%", "", "wide", "narrow \u00e9"],
                   numbers=(-12, 0, 0, 0x263A)),
    "refused": seed(CONSOLE_ONLY, 0x70, -1, 3, ["%E%s%N tail %B%s", "first", "second"],
                    refusals=0b101001),
    "redirect-small": seed(REDIRECT | SIZE_13X13, 0x07, 12, 12,
                           ["%V100%% done%H%", "x"], refusals=1 << 3),
    # Text that runs to the end of the print's buffers, which is cut there.
    "buffer-full": seed(SHELL2, 0x07, 0, 0, ["%H%512s%B%512S%V%-512s%E%512a",
                                               "a", "b", "c", "d"]),
    "long-format": seed(SHELL1, 0x07, 1, 1, ["%Hx%B" * 500 + "%s", "end"]),
}

corpus = HERE / "corpus"
corpus.mkdir(exist_ok=True)
for name, data in SEEDS.items():
    (corpus / name).write_bytes(data)

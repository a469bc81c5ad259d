#!/usr/bin/env python3
"""Writes the starting inputs of the fuzz targets.

velmora-fuzz's go into tests/fuzz/corpus, in the layout ShellPrintFuzz.cpp
reads: setup, attribute, column, row, refusals, four numbers, then the
format and the labels as UTF-16LE, each ended by a 0 unit.

velmora-shell-fuzz's go into tests/fuzz/shell-corpus, in the layout
ShellScriptFuzz.cpp reads: the buffers' sizes, then a script.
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


# The shell's scripts: the stick's own, the firmware tests' lines, each
# part's corner (quotes, escapes, %variables%, redirections, start options,
# mappings and cd), a UCS-2 script, and the prompt's editing keys (^A Up,
# ^B Down, ^C Right, ^D Left, ^E Home, ^F End, ^G Delete, ESC, Backspace).
FULL_SIZES = 0x0F
SHELL_SEEDS = {
    "stick-startup": (HERE.parent.parent / "Host" / "Usb" / "startup.nsh").read_bytes(),
    "own-shell": b"@echo -off\r\ncls\r\nVelmora.efi\r\necho VELMORA-EXIT %lasterror%\r\n"
                 b"Velmora.efi \"two words\" %H ^^\r\nVelmora.efi > out.txt\r\n"
                 b"type out.txt\r\nVelmoraProbe.efi 0x1F -nomap -noversion Velmora.efi\r\n"
                 b"set -v Kept %lasterror%\r\necho Kept is %Kept% # and not this\r\n",
    "quotes-escapes": b"echo \"two  words\" a^\"b ^# # not this\r\necho [%Kept%] [^%Kept^%]\n"
                      b"echo \"open\r\necho %quote%x%quote% ^\r\n",
    "variables": b"echo %0 %1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %lasterror% %nothing% %%\r\n"
                 b"echo %long%%long%\r\necho %redirect% %9\r\n",
    "redirections": b"echo x > a.txt\r\necho x >> a.txt 2> e.txt\r\necho x >a b 1>>a c\r\n"
                    b"echo x 2>>a \"q r\"\r\necho x > \r\necho x>y\r\necho x | more\r\n"
                    b"echo x < in\r\necho x > ^> \r\n",
    "start-options": b"-nomap -NoVersion -delay 3 -exit Velmora.efi\r\n-delay\r\n-startup -delay x\r\n",
    "paths-and-cd": b"fs0:\r\ncd sub\r\ncd ..\\..\\..\r\ncd fs1:\\a/b/./c\\..\r\nls fs12:\r\n"
                    b"cd \\efi\\boot\r\nblk0:\r\nfs99999999:x\r\nsub\\inner.nsh one\r\n",
    "editor-keys": b"Velmoxx\x08\x08ra.efi\recho ac\x04b\r\x01\x01\x01\r\x05x\x06\x07\x07\x1b"
                   b"abc\x03\x02\x02\x01\r\n",
    "ucs2": b"\xff\xfe" + "@echo -off\r\necho wide %0 > w.txt\r\ncd \u00e9\r\n".encode("utf-16-le"),
    "long-line": b"echo " + b"x" * 1100 + b"\r\n" + b"echo " + b"y" * 1017 + b"\r\n",
    "flow-commands": b"echo a\r\n@ \"go\"to x\r\ni^f %1 == a then\r\n> o.txt For %a in 1 2\r\n"
                     b"i%nothing%f x\r\n# endif\r\nEndFor#x\r\n%cmd% a\r\n:label\r\nshift\r\n",
}
shell_corpus = HERE / "shell-corpus"
shell_corpus.mkdir(exist_ok=True)
for name, script in SHELL_SEEDS.items():
    (shell_corpus / name).write_bytes(bytes([FULL_SIZES]) + script)
# The same script with the smallest buffers.
(shell_corpus / "own-shell-small").write_bytes(b"\x00" + SHELL_SEEDS["own-shell"])

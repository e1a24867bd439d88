#!/usr/bin/env python3
"""Writes unterminated_label_names.dta: a dta 114 file whose value-label-name
fields are filled to their last byte, with no closing zero byte.

A Stata name has at most 32 bytes, so Stata always leaves a zero byte in these
33-byte fields; this file does not. A reader that takes the field as a
zero-terminated text runs on into the next variable's field, and past the end
of the list for the last variable.

Run from this folder: python3 make_unterminated_label_names.py
"""
import struct

NAMES = [b"first", b"last"]
LABEL_SETS = [b"A" * 33, b"B" * 33]  # the whole field, no zero byte
ROWS = [(1.5, 2), (-4.0, 7)]


def field(text, width):
    assert len(text) <= width
    return text + b"\0" * (width - len(text))


out = bytearray()
# Header: format 114, little-endian, one file type byte, one unused byte.
out += bytes([114, 2, 1, 0])
out += struct.pack("<hi", len(NAMES), len(ROWS))
out += field(b"crafted file", 81)
out += field(b"01 Jan 2024 00:00", 18)
# Descriptors: a double and an int8 ("byte") column.
out += bytes([255, 251])
out += b"".join(field(n, 33) for n in NAMES)
out += b"\0\0" * (len(NAMES) + 1)  # no sort order
out += field(b"%9.0g", 49) * len(NAMES)
out += b"".join(LABEL_SETS)
out += field(b"", 81) * len(NAMES)  # no variable labels
out += b"\0" * 5  # no expansion fields
for x, b in ROWS:
    out += struct.pack("<db", x, b)
# No value-label tables.

with open("unterminated_label_names.dta", "wb") as f:
    f.write(out)

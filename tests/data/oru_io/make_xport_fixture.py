#!/usr/bin/env python3
"""Writes handmade_v5.xpt: a SAS transport (XPORT v5) file built byte by byte
from the published layout of the format (80-byte header records, 140-byte
NAMESTR records, big-endian IBM System/370 doubles, missing values as '.',
'A'..'Z' or '_' followed by seven zero bytes). Uses only the Python standard
library. Texts are stored in Windows-1252 ("Müller"), which XPORT does not
declare, so a reader has to be told the encoding.

Run from this folder: python3 make_xport_fixture.py
"""
import struct
from fractions import Fraction

CREATED = b"17MAY24:10:30:00"


def pad(text, width):
    data = text if isinstance(text, bytes) else text.encode("cp1252")
    assert len(data) <= width, (data, width)
    return data + b" " * (width - len(data))


def header(name, numbers=b"0" * 30):
    rec = b"HEADER RECORD*******" + pad(name, 8) + b"HEADER RECORD!!!!!!!" + numbers
    return pad(rec, 80)


def ibm_double(value):
    """A real as an 8-byte IBM hexadecimal floating-point number, or a missing value."""
    if isinstance(value, str):  # "." or ".A" .. ".Z", "._"
        tag = b"." if value == "." else value[1:].encode()
        return tag + b"\0" * 7
    if value == 0:
        return b"\0" * 8
    sign = 0x80 if value < 0 else 0
    x = Fraction(abs(value))
    exponent = 0
    while x >= 1:
        x /= 16
        exponent += 1
    while x < Fraction(1, 16):
        x *= 16
        exponent -= 1
    mantissa = round(x * (1 << 56))
    if mantissa == 1 << 56:  # rounding carried into a new hex digit
        mantissa >>= 4
        exponent += 1
    return bytes([sign | (exponent + 64)]) + mantissa.to_bytes(7, "big")


# name, type (1 numeric, 2 text), length, label, format, width, decimals
variables = [
    ("ID", 1, 8, "Respondent id", "", 0, 0),
    ("WEIGHT", 1, 8, "Design weight", "BEST", 12, 0),
    ("NAME", 2, 8, "Family name", "$CHAR", 8, 0),
    ("SCORE", 1, 8, "", "F", 8, 2),
]
rows = [
    (1, 1.5, "Smith", 12.25),
    (2, 1234.0625, "Müller", "."),
    (3, 0.1, "", ".A"),
    (4, -2.0, "Li", "._"),
    (5, 1e-5, "Okafor", -0.5),
]

out = bytearray()
out += header("LIBRARY")
out += pad(b"SAS     SAS     SASLIB  9.4     X64_7PRO" + b" " * 24 + CREATED, 80)
out += pad(CREATED, 80)
out += header("MEMBER", b"000000000000000001600000000140")
out += header("DSCRPTR")
out += pad(b"SAS     " + pad("HANDMADE", 8) + b"SASDATA 9.4     X64_7PRO" + b" " * 24 + CREATED, 80)
out += pad(CREATED + b" " * 16 + pad("Hand-made transport file", 40) + pad("", 8), 80)
out += header("NAMESTR", b"000000" + b"%04d" % len(variables) + b"00000000000000000000")

namestrs = bytearray()
position = 0
for number, (name, vtype, length, label, fmt, width, decimals) in enumerate(variables, start=1):
    rec = struct.pack(">hhhh", vtype, 0, length, number)
    rec += pad(name, 8) + pad(label, 40) + pad(fmt, 8)
    rec += struct.pack(">hhh", width, decimals, 1 if vtype == 1 else 0) + b"\0\0"
    rec += pad("", 8) + struct.pack(">hhi", 0, 0, position)
    rec += b"\0" * (140 - len(rec))
    assert len(rec) == 140
    namestrs += rec
    position += length
namestrs += b" " * (-len(namestrs) % 80)
out += namestrs

out += header("OBS")
data = bytearray()
for row in rows:
    for (name, vtype, length, *_), value in zip(variables, row):
        data += ibm_double(value) if vtype == 1 else pad(value, length)
data += b" " * (-len(data) % 80)
out += data

with open("handmade_v5.xpt", "wb") as f:
    f.write(out)

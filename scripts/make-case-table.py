#!/usr/bin/env python3
"""Writes format/upper_case_table.inc: each code point of the Basic Multilingual
Plane whose Unicode simple uppercase mapping is another code point, with that
mapping. Windows compares file names by such a table of UTF-16 units, so code
points above U+FFFF keep their case."""
import pathlib
import unicodedata

pairs = []
for c in range(0x10000):
    if 0xD800 <= c < 0xE000:
        continue
    upper = chr(c).upper()
    # Full mappings that grow (ß to SS) are no simple mappings.
    if len(upper) == 1 and ord(upper) != c and ord(upper) < 0x10000:
        pairs.append((c, ord(upper)))

lines = [f"// Made by scripts/make-case-table.py from Unicode {unicodedata.unidata_version}; do not edit.\n"]
lines += [f"{{0x{a:04X}, 0x{b:04X}}},\n" for a, b in pairs]
out = pathlib.Path(__file__).resolve().parent.parent / "format" / "upper_case_table.inc"
out.write_text("".join(lines))

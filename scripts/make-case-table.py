#!/usr/bin/env python3
"""Writes format/upper_case_table.inc: each code point of the Basic Multilingual
Plane whose Unicode simple uppercase mapping is another code point, with that
mapping. Windows compares file names by such a table of UTF-16 units, so code
points above U+FFFF keep their case. Windows' own tables (and Wine's) leave out
some of these mappings, those whose uppercase letter lowercases to another one
(\u00B5, \u0131, \u017F, \u03C2...): every pair of names equal on Windows is equal
here too, and a publisher refuses a few more twins than Windows would need."""
import pathlib
import unicodedata


def simple_upper(c):
    """The simple uppercase mapping, which Python shows only through the full ones."""
    upper = chr(c).upper()
    if len(upper) == 1:
        return ord(upper)
    # A full mapping that grows (\u00DF to SS) has no simple one, but for the
    # Greek letters with ypogegrammeni (\u1F80 to \u1F88) the simple mapping is
    # the titlecase letter, whose lowercase leads back.
    title = chr(c).title()
    if len(title) == 1 and ord(title) != c and title.lower() == chr(c):
        return ord(title)
    return c


pairs = []
for c in range(0x10000):
    if 0xD800 <= c < 0xE000:
        continue
    upper = simple_upper(c)
    if upper != c and upper < 0x10000:
        pairs.append((c, upper))

lines = [f"// Made by scripts/make-case-table.py from Unicode {unicodedata.unidata_version}; do not edit.\n"]
lines += [f"{{0x{a:04X}, 0x{b:04X}}},\n" for a, b in pairs]
out = pathlib.Path(__file__).resolve().parent.parent / "format" / "upper_case_table.inc"
out.write_text("".join(lines))

#!/usr/bin/env python3
"""Writes a small sample game build: a few files of mixed content.
   make-sample-build.py FOLDER [--change]   (--change edits the build in place)"""
import os, random, sys

folder = sys.argv[1]
change = "--change" in sys.argv[2:]
rng = random.Random(7)

def write(relative, data):
    path = os.path.join(folder, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

if not change:
    write("Tessaroy.exe", b"#!/bin/sh\necho \"Tessaroy started with: $*\"\n")
    write("data/world.pak", rng.randbytes(6 << 20))
    write("data/music.pak", rng.randbytes(3 << 20))
    write("data/text.txt", ("".join(f"line {i}: the quick brown fox\n" for i in range(40000))).encode())
    write("readme.txt", b"Tessaroy sample build\n")
else:
    # Overwrite a stretch in the middle, insert bytes near the start, add and remove files.
    world = bytearray(open(os.path.join(folder, "data/world.pak"), "rb").read())
    world[3 << 20:(3 << 20) + 4096] = rng.randbytes(4096)
    world[1000:1000] = b"inserted bytes"
    write("data/world.pak", bytes(world))
    write("data/new-level.pak", rng.randbytes(1 << 20))
    os.remove(os.path.join(folder, "readme.txt"))

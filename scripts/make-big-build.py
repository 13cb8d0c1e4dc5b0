#!/usr/bin/env python3
"""Writes a generated game build of about SIZE MiB (default 1024) in a few
hundred files, mixed compressible and random content, reproducibly, with a
stand-in Tessaroy.exe at the top (the publisher refuses a build without one).
   make-big-build.py FOLDER [SIZE_MIB]
   make-big-build.py FOLDER --change PERCENT   (changes that share of the files in place:
                                                half by inserted bytes, half by overwritten bytes)"""
import os, random, sys

folder = sys.argv[1]

def files():
    return sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs)

if len(sys.argv) > 3 and sys.argv[2] == "--change":
    rng = random.Random(99)
    chosen = rng.sample(files(), max(1, len(files()) * int(sys.argv[3]) // 100))
    for i, path in enumerate(chosen):
        data = bytearray(open(path, "rb").read())
        at = rng.randrange(len(data) or 1)
        if i % 2 == 0:
            data[at:at] = rng.randbytes(rng.randrange(1, 5000))
        else:
            data[at:at + 20000] = rng.randbytes(min(20000, len(data) - at))
        open(path, "wb").write(bytes(data))
    sys.exit(0)

total = int(sys.argv[2]) << 20 if len(sys.argv) > 2 else 1 << 30
rng = random.Random(1)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 10))) for _ in range(5000)]
written, index = 0, 0
while written < total:
    size = min(total - written, rng.choice([rng.randrange(1 << 10, 1 << 20), rng.randrange(1 << 20, 12 << 20)]))
    if index % 3 == 0:
        text = bytearray()
        while len(text) < size:
            text += b" ".join(rng.choices(words, k=64)) + b"\n"
        data = bytes(text[:size])
    else:
        data = rng.randbytes(size)
    path = os.path.join(folder, f"data{index % 7}", f"file{index:04d}.pak")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)
    written += size
    index += 1
with open(os.path.join(folder, "Tessaroy.exe"), "wb") as f:
    f.write(b"#!/bin/sh\nexit 0\n")

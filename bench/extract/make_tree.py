#!/usr/bin/env python3
"""Writes the deterministic reference package folder of the extraction benchmark.

make_tree.py DEMO_FOLDER OUT_FOLDER
The demo package's files, plus payload/firmware.bin (160 MiB of alternating
random and repetitive 64 KiB blocks), 2000 files of 100 B to 20 KB under
payload/drivers/ and a 3 MB binary under l64/.
"""
import os
import random
import shutil
import sys

demo, out = sys.argv[1], sys.argv[2]
if os.path.exists(out):
    shutil.rmtree(out)
shutil.copytree(demo, out)
rng = random.Random(20231202)
block = 64 * 1024

with open(os.path.join(out, "payload", "firmware.bin"), "wb") as f:
    pattern = bytes(range(256)) * (block // 256)
    for i in range(160 * 1024 * 1024 // block):
        f.write(rng.randbytes(block) if i % 2 == 0 else pattern[i % 256:] + pattern[:i % 256])

words = [b"driver", b"device", b"0x8086", b"firmware", b"version", b"config", b"=", b"\n", b"module", b"pci"]
drivers = os.path.join(out, "payload", "drivers")
for i in range(2000):
    sub = os.path.join(drivers, "group%02d" % (i % 20))
    os.makedirs(sub, exist_ok=True)
    size = rng.randint(100, 20000)
    if i % 3 == 0:
        data = rng.randbytes(size)
    else:
        data = b" ".join(rng.choice(words) for _ in range(size // 5 + 1))[:size]
    with open(os.path.join(sub, "drv%04d.bin" % i), "wb") as f:
        f.write(data)

with open(os.path.join(out, "l64", "libvendor.so"), "wb") as f:
    for i in range(3 * 1024 * 1024 // 4096):
        f.write(rng.randbytes(2048) + bytes(2048))
os.chmod(os.path.join(out, "l64", "libvendor.so"), 0o755)

#!/usr/bin/env python3
"""Makes the Zstandard ZIP fixtures in this folder: each member's data is what the zstd tool
wrote (`zstd` on the PATH), wrapped as a member of method 93 (version needed 63), as WinZip and
7-Zip-zstd store Zstandard. Run from this folder: python3 make_zstd_zips.py"""
import os
import random
import struct
import subprocess
import tempfile
import zlib


def zstd(data, *options, dictionary=None):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "in"), os.path.join(d, "in.zst")
        with open(src, "wb") as f:
            f.write(data)
        cmd = ["zstd", "-q", "-f", *options, src, "-o", out]
        if dictionary:
            cmd[3:3] = ["-D", dictionary]
        subprocess.run(cmd, check=True)
        with open(out, "rb") as f:
            return f.read()


def zstd_stdin(data, *options):
    return subprocess.run(["zstd", "-q", "-c", *options], input=data, check=True,
                          capture_output=True).stdout


def write_zip(path, members):
    """members: (name, packed bytes, original bytes or None, declared size or None)."""
    body, central = b"", b""
    for name, packed, original, size in members:
        crc = zlib.crc32(original) if original is not None else 0
        size = len(original) if size is None else size
        name = name.encode()
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0x2000, 0x5821, crc,
                            len(packed), size, len(name), 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 93, 0x2000, 0x5821,
                               crc, len(packed), size, len(name), 0, 0, 0, 0, 0x20,
                               len(body)) + name
        body += local + name + packed
    count = len(members)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(body), 0)
    with open(path, "wb") as f:
        f.write(body + central + end)


def text(size, seed):
    rng = random.Random(seed)
    words = ("the quick brown fox jumps over lazy dogs while seven wizards quietly box "
             "jackdaws near five liquor jugs").split()
    out = []
    while sum(map(len, out)) < size:
        out.append(" ".join(rng.choice(words) for _ in range(rng.randint(4, 12))) + "\n")
    return "".join(out).encode()[:size]


def main():
    prose = text(6000, 1)
    noise = random.Random(2).randbytes(3000)
    zeros = bytes(5000)
    mixed = text(2000, 3) + noise[:1000] + b"w" * 2000 + text(2000, 4)
    part1, part2 = text(2500, 5), text(1800, 6)
    skippable = struct.pack("<II", 0x184D2A5A, 7) + b"ignored"
    write_zip("made-zstd-members.zip", [
        ("prose-19.txt", zstd(prose, "-19"), prose, None),
        ("prose-1-nocheck.txt", zstd(prose, "-1", "--no-check"), prose, None),
        ("noise.bin", zstd(noise, "-3"), noise, None),
        ("zeros.bin", zstd(zeros, "-3"), zeros, None),
        ("mixed-stream.bin", zstd_stdin(mixed, "-9"), mixed, None),
        ("frames.txt", zstd(part1, "-5") + skippable + zstd(part2, "-5", "--no-check"),
         part1 + part2, None),
        ("empty.txt", zstd(b"", "-3"), b"", None),
    ])
    # A frame with a bit changed in its compressed block: the checksum (or the block) fails.
    damaged = bytearray(zstd(prose, "-19"))
    damaged[len(damaged) // 2] ^= 0x20
    write_zip("made-zstd-damaged.zip", [
        ("damaged.txt", bytes(damaged), prose, None),
        ("good.txt", zstd(prose, "-3"), prose, None),
    ])
    # A frame made with a trained dictionary (its ID in the frame header).
    with tempfile.TemporaryDirectory() as d:
        samples = []
        for i in range(300):
            p = os.path.join(d, "s%03d" % i)
            with open(p, "wb") as f:
                f.write(text(400, 100 + i))
            samples.append(p)
        dictionary = os.path.join(d, "dict")
        subprocess.run(["zstd", "-q", "--train", *samples, "-o", dictionary, "--maxdict=4096"],
                       check=True)
        write_zip("made-zstd-dictionary.zip", [
            ("dictionary.txt", zstd(prose, "-3", dictionary=dictionary), prose, None),
            ("good.txt", zstd(prose, "-3"), prose, None),
        ])
    # A 1 GiB window (no content size: written from a pipe) in a member that declares 512 MiB.
    write_zip("made-zstd-large-window.zip", [
        ("large-window.bin", zstd_stdin(noise, "--long=30"), noise, 512 << 20),
        ("good.txt", zstd(prose, "-3"), prose, None),
    ])


if __name__ == "__main__":
    main()

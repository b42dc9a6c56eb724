#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets from the shared fixtures.

Usage: seed_corpus.py FIXTURES OUT

FIXTURES is the folder of real archives (zip/, foreign/, inputs/); it is only read. OUT gets
one folder per target (OUT/fuzz_inflate, ...), emptied first, each seed named after its source
so that the same fixtures always give the same corpora. Each seed carries the control bytes
its target reads first (see the comment at the top of each fuzz/*.cpp).
"""
import binascii
import os
import shutil
import struct
import subprocess
import sys
import zipfile


def zip_files(fixtures):
    out = []
    for sub in ("zip/features", "zip/legacy", "zip/sfx"):
        folder = os.path.join(fixtures, sub)
        for name in sorted(os.listdir(folder)):
            out.append(os.path.join(folder, name))
    return out


def members(path):
    """(info, raw data) of every member whose local header and data lie in the file."""
    with open(path, "rb") as f:
        blob = f.read()
    try:
        zf = zipfile.ZipFile(path)
    except zipfile.BadZipFile:
        return []
    out = []
    for info in zf.infolist():
        at = info.header_offset
        # Self-extractors whose offsets were not adjusted: find the local header by signature.
        if blob[at:at + 4] != b"PK\x03\x04":
            at = blob.find(b"PK\x03\x04" + blob[at + 4:at + 8]) if at < len(blob) else -1
            if at < 0:
                continue
        name_len, extra_len = struct.unpack("<HH", blob[at + 26:at + 30])
        start = at + 30 + name_len + extra_len
        data = blob[start:start + info.compress_size]
        if len(data) == info.compress_size:
            out.append((info, data))
    zf.close()
    return out


# fuzz_zstd's control bytes: whole pieces or a byte at a time into 1000-byte areas, a 256 KiB
# window, no output limit.
ZSTD_WHOLE = b"\xff\xff\xff\xff\x00\xff\xff\x80"
ZSTD_BYTES = b"\x00\x00\xe8\x03\x81\xff\xff\x80"


def seed_name(path, fixtures, suffix=""):
    rel = os.path.relpath(path, fixtures).replace(os.sep, "_")
    return rel + suffix


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    fixtures, out = sys.argv[1], sys.argv[2]
    seeds = {}

    def add(target, name, data):
        seeds.setdefault(target, {})[name] = bytes(data)

    zips = zip_files(fixtures)
    inputs = [os.path.join(fixtures, "inputs", n)
              for n in sorted(os.listdir(os.path.join(fixtures, "inputs")))]

    for path in zips:
        with open(path, "rb") as f:
            blob = f.read()
        name = seed_name(path, fixtures)
        add("fuzz_extract", name, blob)
        add("fuzz_update", name, blob)
        # Directory: option byte 0 (plain .zip) and 2 (long names); 1 marks a .sqs name.
        add("fuzz_directory", name + ".0", b"\x00" + blob)
        add("fuzz_directory", name + ".2", b"\x02" + blob)
        # Listing: the first byte picks the kind; a ZIP is also the first part of a split set.
        add("fuzz_listing", name + ".split12", b"\x00" + blob)
        add("fuzz_listing", name + ".spanned", b"\x01" + blob)
        # Salvage: the archive whole, and cut short at three places (its directory lost).
        add("fuzz_salvage", name, blob)
        for quarter in (1, 2, 3):
            add("fuzz_salvage", "%s.cut%d" % (name, quarter), blob[:len(blob) * quarter // 4])

        for index, (info, data) in enumerate(members(path)):
            if info.flag_bits & 1:
                continue  # encrypted: the decoders never see these bytes as they are
            mname = "%s.%d" % (name, index)
            if info.compress_type == 8:
                # Split into whole pieces, byte at a time, and 1000-byte areas.
                add("fuzz_inflate", mname + ".whole", b"\xff\xff\xff\xff\x00" + data)
                add("fuzz_inflate", mname + ".bytes", b"\x00\x00\xe8\x03\x81" + data)
            elif info.compress_type == 6:
                variant = (2 if info.flag_bits & 2 else 0) | (1 if info.flag_bits & 4 else 0)
                add("fuzz_explode", mname + ".whole", bytes([variant]) + b"\xff\xff\xff\xff\x00" + data)
                add("fuzz_explode", mname + ".bytes", bytes([variant]) + b"\x00\x00\x00\x01\x83" + data)
            elif info.compress_type == 93:
                add("fuzz_zstd", mname + ".whole", ZSTD_WHOLE + data)
                add("fuzz_zstd", mname + ".bytes", ZSTD_BYTES + data)
            elif info.compress_type == 1 and info.file_size < (1 << 17):
                size = struct.pack("<I", info.file_size)[:3]
                add("fuzz_unshrink", mname + ".whole", size + b"\xff\xff\xff\xff\x00" + data)
                add("fuzz_unshrink", mname + ".bytes", size + b"\x00\x00\x00\x01\x85" + data)

    # Listing of foreign archives; the index is the place of the kind in the target's table.
    kinds = {"lha": 3, "arj": 4, "arc": 6, "tar": 8, "gzip": 9}
    for kind, index in sorted(kinds.items()):
        folder = os.path.join(fixtures, "foreign", kind)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                blob = f.read()
            add("fuzz_listing", seed_name(path, fixtures), bytes([index]) + blob)
            if kind == "gzip":
                # The deflate stream inside: past the fixed header and the optional name.
                flags = blob[3]
                at = 10
                if flags & 8:
                    at = blob.index(b"\x00", at) + 1
                add("fuzz_inflate", seed_name(path, fixtures, ".whole"),
                    b"\xff\xff\xff\xff\x00" + blob[at:len(blob) - 8])

    for path in inputs:
        with open(path, "rb") as f:
            blob = f.read()
        name = seed_name(path, fixtures)
        # Deflate: chain limit, codes (fixed and dynamic), pieces, areas, repeats.
        add("fuzz_deflate", name + ".fixed", b"\x80\x00\x00\xff\xff\xff\x0f\x00" + blob)
        add("fuzz_deflate", name + ".dynamic", b"\x00\x10\x01\x00\x01\x00\x12\x01" + blob)
        # UU text of the file, whole and as the two halves of a series.
        body = b"".join(binascii.b2a_uu(blob[i:i + 45]) for i in range(0, len(blob), 45))
        base = os.path.basename(path).encode()
        text = b"begin 644 " + base + b"\n" + body + b"`\nend\n"
        add("fuzz_uudecode", name + ".uue", text)
        add("fuzz_uudecode", name + ".series", b"\x01" + text)
        # Zstandard frames of the file, when the zstd tool is there: fast (few tables) and
        # strong (Huffman and FSE tables everywhere), without and with a checksum.
        if shutil.which("zstd"):
            for level, check in (("-1", "--no-check"), ("-19", "--check")):
                frame = subprocess.run(["zstd", "-q", "-c", level, check], input=blob,
                                       check=True, capture_output=True).stdout
                add("fuzz_zstd", name + level + ".whole", ZSTD_WHOLE + frame)
                add("fuzz_zstd", name + level + ".bytes", ZSTD_BYTES + frame)

    # bzip2, XZ (plain, with the x86 and delta filters) and LZMA streams of each input, made by
    # the tools when they are there, whole and in small pieces. fuzz_lzma takes the five
    # property bytes of a .lzma header and the data after its 13 bytes; no declared size, so
    # the end marker ends it; a 64 KiB dictionary.
    def tool(args, blob):
        return subprocess.run(args, input=blob, check=True, capture_output=True).stdout

    for path in inputs:
        with open(path, "rb") as f:
            blob = f.read()
        name = seed_name(path, fixtures)
        if shutil.which("bzip2"):
            for level in ("-1", "-9"):
                stream = tool(["bzip2", "-c", level], blob)
                add("fuzz_bzip2", name + level + ".whole", b"\xff\xff\xff\xff\x00" + stream)
                add("fuzz_bzip2", name + level + ".bytes", b"\x00\x00\xe8\x03\x81" + stream)
        if shutil.which("xz"):
            for label, args in (("plain", ["--lzma2=dict=64KiB"]),
                                ("x86", ["--x86", "--lzma2=dict=64KiB"]),
                                ("delta", ["--delta=dist=4", "--lzma2=dict=64KiB"])):
                stream = tool(["xz", "-c", "--check=crc32"] + args, blob)
                add("fuzz_xz", name + "." + label + ".whole", b"\xff\xff\xff\xff\x00\xff\x3f" + stream)
                add("fuzz_xz", name + "." + label + ".bytes", b"\x00\x00\xe8\x03\x81\xff\x3f" + stream)
            alone = tool(["xz", "-c", "--format=lzma", "--lzma1=dict=64KiB"], blob)
            control = b"\x00\x00\x80" + alone[:5]
            add("fuzz_lzma", name + ".whole", b"\xff\xff\xff\xff\x00" + control + alone[13:])
            add("fuzz_lzma", name + ".bytes", b"\x00\x00\xe8\x03\x81" + control + alone[13:])

    # Deflate64 members of the test data beside this folder.
    here = os.path.dirname(os.path.abspath(__file__))
    deflate64 = os.path.join(here, "..", "tests", "data", "zip", "made-7z-deflate64.zip")
    for index, (info, data) in enumerate(members(deflate64) if os.path.exists(deflate64) else []):
        if info.compress_type == 9:
            mname = "deflate64.%d" % index
            add("fuzz_inflate64", mname + ".whole", b"\xff\xff\xff\xff\x00" + data)
            add("fuzz_inflate64", mname + ".bytes", b"\x00\x00\xe8\x03\x81" + data)

    # PPMd members of the test data beside this folder (the shared fixtures have none), whole
    # and in small pieces, with their own size and with the end mark ending them; the memory
    # byte asks for 1 MiB, what 7-Zip gave them.
    ppmd = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "zip",
                        "ppmd")
    for name in sorted(os.listdir(ppmd)) if os.path.isdir(ppmd) else []:
        path = os.path.join(ppmd, name)
        for index, (info, data) in enumerate(members(path)):
            if info.compress_type != 98:
                continue
            size = struct.pack("<I", info.file_size)[:3]
            mname = "ppmd_%s.%d" % (name, index)
            add("fuzz_ppmd", mname + ".whole", b"\xff\xff\xff\xff\x00\xff" + size + data)
            add("fuzz_ppmd", mname + ".bytes", b"\x00\x00\xe8\x03\x81\xff\xff\xff\xff" + data)

    # Option texts of both grammars, each under both parse types and date orders.
    texts = [b"-t", b"-t -s'secret'", b"-ed0", b"-9 -r -p", b"-d -x*.bak", b"-o -j -c",
             b"-a -D", b"-s'pass word' -ex", b"-t010203", b"-f -u -m", b"/T /S /E",
             b"-.L", b"-$ -&", b"-v -z"]
    for i, text in enumerate(texts):
        for control in (0, 1, 2, 4):
            add("fuzz_options", "text%02d.%d" % (i, control), bytes([control]) + text)

    for target in sorted(seeds):
        folder = os.path.join(out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in sorted(seeds[target].items()):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        print("%-16s %4d seeds" % (target, len(seeds[target])))


if __name__ == "__main__":
    main()

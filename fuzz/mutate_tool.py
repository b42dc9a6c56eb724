#!/usr/bin/env python3
"""Mutation run over real archives through the qvarc tool: crashes, sanitizer reports and hangs.

Usage: fuzz/mutate_tool.py QVARC ARCHIVES WORK SECONDS [SEED]
  QVARC     the qvarc tool to run (a sanitizer build finds more: build with -DQV_SANITIZE=ON)
  ARCHIVES  a folder searched for archives to mutate (files up to 512 KiB)
  WORK      a scratch folder (RAM-backed is faster); failures are kept in WORK/bad
  SECONDS   how long to run
Each round takes an archive, damages it (bytes changed, flipped, cut out, put in, or the file
cut short) and runs one command on it: list, test, extract, delete, comment or add. A run
fails when the tool ends on a signal, with a status above 3 (sanitizers are told to exit with
99) or takes more than a minute. The counts per command and status are printed at the end.
"""
import os
import random
import shutil
import subprocess
import sys
import time


def mutate(rng, data):
    b = bytearray(data)
    for _ in range(rng.choice([1, 1, 2, 4, 16])):
        if not b:
            b = bytearray(b"PK\x03\x04")
        i = rng.randrange(len(b))
        kind = rng.randrange(6)
        if kind == 0:
            b[i] = rng.randrange(256)
        elif kind == 1:
            b[i] ^= 1 << rng.randrange(8)
        elif kind == 2:
            b[i:i + 4] = rng.choice([b"\xff\xff\xff\xff", b"\0\0\0\0", b"\xff\xff", b"\x01\0"])
        elif kind == 3:
            del b[i:i + rng.randrange(1, 64)]
        elif kind == 4:
            b[i:i] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 16)))
        else:
            del b[i:]
    return bytes(b)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    qvarc, root, work, seconds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    archives = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if not name.endswith(".md") and 0 < os.path.getsize(path) <= 512 * 1024:
                archives.append(path)
    if not archives:
        sys.exit(f"no archives below {root}")
    addition = os.path.join(work, "added.txt")
    out = os.path.join(work, "out")
    os.makedirs(os.path.join(work, "bad"), exist_ok=True)
    with open(addition, "w") as f:
        f.write("a file added to a damaged archive\n" * 40)
    env = dict(os.environ, ASAN_OPTIONS="exitcode=99",
               UBSAN_OPTIONS="halt_on_error=1:exitcode=99:print_stacktrace=1")
    counts, failures, runs = {}, 0, 0
    end = time.time() + seconds
    while time.time() < end:
        source = rng.choice(archives)
        archive = os.path.join(work, "m" + (os.path.splitext(source)[1] or ".zip"))
        with open(source, "rb") as f:
            data = mutate(rng, f.read())
        with open(archive, "wb") as f:
            f.write(data)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        command = rng.choice(["list", "test", "extract", "delete", "comment", "add"])
        argv = {
            "list": [qvarc, "list", "-q", "-v", "-c", archive],
            "test": [qvarc, "test", "-q", archive],
            "extract": [qvarc, "extract", "-q", "-o", "-C", out, archive],
            "delete": [qvarc, "delete", "-q", archive, "*e*"],
            "comment": [qvarc, "comment", archive, "a new comment"],
            "add": [qvarc, "add", "-q", "-C", work, archive, "added.txt"],
        }[command]
        try:
            r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=60, env=env)
            status, failed = f"status {r.returncode}", r.returncode < 0 or r.returncode > 3
        except subprocess.TimeoutExpired:
            r, status, failed = None, "timeout", True
        runs += 1
        counts[(command, status)] = counts.get((command, status), 0) + 1
        if failed:
            failures += 1
            kept = os.path.join(work, "bad", f"{failures}-{command}{os.path.splitext(archive)[1]}")
            with open(kept, "wb") as f:
                f.write(data)
            if r is not None:
                with open(kept + ".err", "wb") as f:
                    f.write(r.stderr[-20000:])
            print("FAIL", status, " ".join(argv), "->", kept, flush=True)
    print(f"runs={runs} failures={failures}")
    for (command, status), n in sorted(counts.items()):
        print(f"  {command:8} {status:12} {n}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

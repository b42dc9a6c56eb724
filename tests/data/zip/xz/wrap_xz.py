# Writes a ZIP archive of XZ (method 95) members, each the output of the xz tool.
# usage: python3 wrap_xz.py OUT.zip MEMBER=SOURCE=OPTIONS...: each member holds
# `xz --format=xz -c OPTIONS SOURCE`, with the CRC-32 and size of SOURCE.
import shlex, struct, subprocess, sys, zlib

body, central, count = b"", b"", 0
for entry in sys.argv[2:]:
    member, source, options = entry.split("=", 2)
    data = open(source, "rb").read()
    packed = subprocess.run(["xz", "--format=xz", "-c", *shlex.split(options), source],
                            check=True, stdout=subprocess.PIPE).stdout
    name = member.encode()
    # version 6.3, no flags, method 95, time 12:00:00, date 2001-02-03
    fields = struct.pack("<HHHHHIII", 63, 0, 95, 0x6000, 0x2A43, zlib.crc32(data),
                         len(packed), len(data))
    central += (b"PK\1\2" + struct.pack("<H", 63) + fields +
                struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0x20, len(body)) + name)
    body += b"PK\3\4" + fields + struct.pack("<HH", len(name), 0) + name + packed
    count += 1
end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(body), 0)
open(sys.argv[1], "wb").write(body + central + end)

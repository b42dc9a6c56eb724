#!/bin/sh
# Archives past the plain ZIP limits, beside Info-ZIP zip 3: a 5 GiB sparse file (4 GiB of
# sizes and offsets passed) and 70,000 small files (more members than the end record counts).
# Each command's wall time and peak memory are taken with /usr/bin/time -v; our tool is timed
# for every operation on the 70,000 members (add, list, test, extract, update, delete), and
# the peer for the same where it has one.
#
#   bench/zip64_scale.sh [path/to/qvarc]      (inputs in $TMPDIR/qvarc-bench-zip64)
set -eu
QVARC=$(realpath "${1:-build/tools/qvarc/qvarc}")
WORK="${TMPDIR:-/tmp}/qvarc-bench-zip64"
mkdir -p "$WORK"
cd "$WORK"

if [ ! -d many ]; then
  echo "making 70,000 files in 70 folders"
  python3 - <<'PY'
import os
for d in range(70):
    os.makedirs(f"many/d{d:02}", exist_ok=True)
    for f in range(1000):
        with open(f"many/d{d:02}/f{f:04}.txt", "w") as out:
            out.write(f"file {d}/{f}\n" * (1 + f % 7))
PY
fi
[ -f big.bin ] || truncate -s 5G big.bin

measure() {  # label, command...
  label=$1
  shift
  /usr/bin/time -v "$@" >/dev/null 2>time.log || { tail -5 time.log; exit 1; }
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.log)
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.log)
  printf '%-40s %10s %10s KB\n' "$label" "$wall" "$rss"
}

printf '%-40s %10s %10s\n' "" "wall" "peak RSS"
rm -f q-big.zip z-big.zip q-many.zip z-many.zip
measure "qvarc add 5 GiB sparse (-ed3)" "$QVARC" add -q -ed3 q-big.zip big.bin
measure "zip -6 5 GiB sparse" zip -q -6 z-big.zip big.bin
measure "qvarc add 70,000 files (-r -p -ed3)" "$QVARC" add -q -r -p -ed3 q-many.zip 'many/*'
measure "zip -6 -r 70,000 files" zip -q -6 -r z-many.zip many
measure "qvarc list 70,000" "$QVARC" list q-many.zip
measure "unzip -l 70,000" unzip -l z-many.zip
measure "qvarc test 70,000" "$QVARC" test q-many.zip
measure "unzip -t 70,000" unzip -tq z-many.zip
rm -rf out-q out-z
measure "qvarc extract 70,000" "$QVARC" extract -q -d -o -C out-q q-many.zip
measure "unzip 70,000" unzip -q -d out-z z-many.zip
echo new > many/d00/new.txt
measure "qvarc add 1 to 70,000 (update)" "$QVARC" add -q -p -ed3 q-many.zip many/d00/new.txt
measure "zip add 1 to 70,000" zip -q -6 z-many.zip many/d00/new.txt
# One member out of the middle: the whole archive is rewritten around it.
measure "qvarc delete 1 of 70,001" "$QVARC" delete q-many.zip 'D01\F0500.TXT'
measure "zip -d 1 of 70,001" zip -q -d z-many.zip many/d01/f0500.txt
rm -f many/d00/new.txt
ls -l q-big.zip z-big.zip q-many.zip z-many.zip

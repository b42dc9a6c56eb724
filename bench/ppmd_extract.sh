#!/bin/sh
# PPMd members beside 7-Zip: the same archive tested by "qvarc test" and by "7z t" (both
# decode every member and check its CRC), timed by farm-bench, runs paired (ratio qvarc / 7z,
# less is faster). Two members: the repository's sources and documents (text, about 2.4 MB)
# and the qvarc tool's binary (about 3 MB with debug information), at 7-Zip's default PPMd
# settings (order 6, 16 MiB; 7-Zip lowers the memory for small files) and at -mx=9 (order
# 32 is not in ZIP: 7-Zip takes order 12 and 64 MiB there, with the cut-off method).
#
#   bench/ppmd_extract.sh [path/to/qvarc]      (run from the checkout; work in $TMPDIR)
set -eu
QVARC=$(realpath "${1:-build/tools/qvarc/qvarc}")
WORK="${TMPDIR:-/tmp}/qvarc-bench-ppmd"
mkdir -p "$WORK"
git ls-files '*.cpp' '*.h' '*.md' | xargs cat > "$WORK/sources.txt"
cp "$QVARC" "$WORK/qvarc.bin"
cd "$WORK"
rm -f default.zip max.zip
7z a -tzip -mm=PPMd -bd default.zip sources.txt qvarc.bin > /dev/null
7z a -tzip -mm=PPMd -mx=9 -bd max.zip sources.txt qvarc.bin > /dev/null
for archive in default.zip max.zip; do
  echo "== $archive"
  farm-bench -n 7 --timeout 300 --vs "7z t $archive" -- "$QVARC" test -q "$archive"
done

#!/bin/sh
# PPMd members beside 7-Zip: the same archive tested by "qvarc test" and by "7z t" (both
# decode every member and check its CRC), timed in turn seven times each with /usr/bin/time
# (user + system seconds; the median of the ratios qvarc / 7z of each pair, less is faster). Two members: the repository's sources and documents (text, about 2.4 MB)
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
# CPU seconds (user + system) of one run of the command given.
cpu() {
  /usr/bin/time -f "%U %S" -o cpu.txt "$@" > /dev/null 2>&1
  awk '{ print $1 + $2 }' cpu.txt
}
for archive in default.zip max.zip; do
  ratios=""
  for run in 1 2 3 4 5 6 7; do
    ours=$(cpu "$QVARC" test -q "$archive")
    theirs=$(cpu 7z t "$archive")
    ratios="$ratios $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')"
  done
  median=$(echo $ratios | tr ' ' '\n' | sort -n | sed -n 4p)
  echo "$archive: qvarc / 7z CPU time, median of 7 pairs: $median (pairs:$ratios)"
done

#!/bin/sh
# Long names on many files, beside Info-ZIP zip 3: 8000 and 60,000 files with long names in
# one folder, added with "-.L" (each file's name and the folders' spellings looked up) and
# without, against "zip -r". The time should grow in proportion to the files.
#
#   bench/long_names_scale.sh [path/to/qvarc]      (inputs in $TMPDIR/qvarc-bench-longnames)
set -eu
QVARC=$(realpath "${1:-build/tools/qvarc/qvarc}")
WORK="${TMPDIR:-/tmp}/qvarc-bench-longnames"
mkdir -p "$WORK"
cd "$WORK"
for n in 8000 60000; do
  [ -d "f$n" ] || python3 -c "
import os, sys
n = int(sys.argv[1]); os.makedirs(f'f{n}')
for i in range(n):
    open(f'f{n}/Long File Name {i:05}.txt', 'w').write(f'file {i}\n')" "$n"
done

best() {  # label, command...: best wall time of three runs
  label=$1
  shift
  best=
  for _ in 1 2 3; do
    rm -f out.zip
    /usr/bin/time -f %e -o time.txt "$@" >/dev/null 2>&1
    t=$(cat time.txt)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  printf '%-36s %6s s\n' "$label" "$best"
}
for n in 8000 60000; do
  best "qvarc add -.L, $n files" "$QVARC" add -q -.L out.zip "f$n/*"
  best "qvarc add, $n files" "$QVARC" add -q out.zip "f$n/*"
  best "zip -r, $n files" zip -q -r out.zip "f$n"
done

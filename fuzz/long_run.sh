#!/bin/sh
# Long fuzzing runs, one target at a time at the lowest priority, each from its seed corpus.
#
# Usage: fuzz/long_run.sh BUILD WORK SECONDS TARGET...
#   BUILD    the fuzz build folder (cmake -DQV_FUZZ=ON ...)
#   WORK     a folder for the corpora, logs and findings; on a RAM-backed file system (such
#            as /dev/shm) the targets that write files run several times faster
#   SECONDS  the time cap of each run (it also ends at 10 million executions)
# QV_FUZZ_TIMEOUT sets the seconds one input may take (25 unless set; raise it when the runs
# may be stopped for a while, as a paused process would count the pause against its input).
# Seeds come from WORK/seeds/<target> (fuzz/seed_corpus.py); new inputs go to
# WORK/corpus/<target>, findings to WORK/findings/<target>, the log to WORK/<target>.log,
# and one line per run to WORK/summary.txt.
set -u
build=$1 work=$2 seconds=$3
shift 3
for target in "$@"; do
  case $target in
    fuzz_options) max_len=512 ;;
    fuzz_uudecode) max_len=16384 ;;
    fuzz_listing) max_len=32768 ;;
    fuzz_deflate) max_len=16384 ;;
    fuzz_inflate | fuzz_explode | fuzz_unshrink) max_len=16384 ;;
    *) max_len=16384 ;;
  esac
  mkdir -p "$work/corpus/$target" "$work/findings/$target" "$work/tmp"
  start=$(date +%s)
  TMPDIR=$work/tmp nice -n 19 "$build/fuzz/$target" -runs=10000000 -max_total_time="$seconds" \
    -rss_limit_mb=2048 -max_len=$max_len -timeout=${QV_FUZZ_TIMEOUT:-25} -print_final_stats=1 \
    -artifact_prefix="$work/findings/$target/" "$work/corpus/$target" "$work/seeds/$target" \
    >"$work/$target.log" 2>&1
  rc=$?
  end=$(date +%s)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')
  corpus=$(ls "$work/corpus/$target" | wc -l)
  found=$(ls "$work/findings/$target" | wc -l)
  echo "$target rc=$rc runs=${runs:-?} exec/s=${rate:-?} seconds=$((end - start)) corpus=$corpus findings=$found" |
    tee -a "$work/summary.txt"
done

#!/bin/sh
# Runs every fuzz target for a bounded time from fresh seeds, plus the crash
# inputs kept in fuzz/regressions/. Any crash, leak or sanitizer report fails.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [CORPUS_DIR]
# With CORPUS_DIR the corpora are kept there and grow from run to run;
# without it each run starts from the seeds alone.
set -eu
build=$1
seconds=$2
kept=${3:-}
here=$(dirname "$0")
work="$build/fuzz-work"
rm -rf "$work"
/usr/bin/python3 "$here/make_seeds.py" "$work/seeds"
for target in stream bmp png jpeg raw encoder; do
  if [ -n "$kept" ]; then corpus="$kept/$target"; else corpus="$work/corpus/$target"; fi
  mkdir -p "$corpus"
  if [ -d "$here/regressions/$target" ]; then
    "$build/fuzz/${target}_fuzzer" "$here"/regressions/"$target"/* > "$work/$target-regressions.log" 2>&1 || {
      cat "$work/$target-regressions.log"; echo "fuzz: $target regression input failed"; exit 1; }
  fi
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 \
      -artifact_prefix="$work/$target-" "$corpus" "$work/seeds/$target" > "$work/$target.log" 2>&1; then
    tail -50 "$work/$target.log"
    echo "fuzz: $target found a failure; the input is in $work"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$work/$target.log" | sed "s/^/fuzz: $target: /"
done

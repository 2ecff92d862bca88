#!/usr/bin/env bash
# Every fuzz target, from its seed corpus, for a fixed number of inputs (about two minutes of
# fuzzing in all). A crash, a sanitizer report or a failed check stops the run with the input saved.
set -euo pipefail
dir=build-fuzz
runs=${PARCHWAY_FUZZ_RUNS:-500000}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPARCHWAY_FUZZ=ON -DPARCHWAY_GUI=OFF -DPARCHWAY_TESTS=OFF
cmake --build "$dir" -j 2 --target fuzz_all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  # New inputs go to a scratch copy: the seeds in the repository stay as they are.
  mkdir -p "$work/$name"
  echo "fuzz_$name: $runs inputs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/fuzz/fuzz_$name" -runs="$runs" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$work/$name-" -print_final_stats=0 "$work/$name" "$seeds" \
      2> "$work/$name.log" || { tail -n 60 "$work/$name.log"; cp -r "$work" build-fuzz/failed || true; exit 1; }
  grep -E "^Done [0-9]+ runs" "$work/$name.log" || true
done

#!/usr/bin/env bash
# Every fuzz target, from its seed corpus, for a fixed number of inputs (about two minutes of
# fuzzing in all). A crash, a sanitizer report or a failed check stops the run with the input saved.
# A target runs on one core, so two run at a time; a failing one lets the others finish.
set -euo pipefail
export dir=build-fuzz
export runs=${PARCHWAY_FUZZ_RUNS:-500000}
cmake --preset fuzz
cmake --build --preset fuzz -j 2
work=$(mktemp -d)
export work
trap 'rm -rf "$work"' EXIT

fuzz_one() {
  local seeds=$1 name
  name=$(basename "$seeds")
  # New inputs go to a scratch copy: the seeds in the repository stay as they are.
  mkdir -p "$work/$name"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/fuzz/fuzz_$name" -runs="$runs" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$work/$name-" -print_final_stats=0 "$work/$name" "$seeds" \
      2> "$work/$name.log"; then
    echo "fuzz_$name: $runs inputs, $(grep -E "^Done [0-9]+ runs" "$work/$name.log" || echo "no summary")"
  else
    # Printed at once, so that the other target's lines fall before or after it.
    printf 'fuzz_%s FAILED:\n%s\n' "$name" "$(tail -n 60 "$work/$name.log")"
    return 1
  fi
}
export -f fuzz_one

if ! printf '%s\n' fuzz/corpus/*/ | xargs -P 2 -I {} bash -c 'fuzz_one "$1"' _ {}; then
  rm -rf build-fuzz/failed
  cp -r "$work" build-fuzz/failed || true
  echo "the inputs and logs are in build-fuzz/failed"
  exit 1
fi

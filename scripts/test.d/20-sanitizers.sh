#!/usr/bin/env bash
# The tests that need no window, built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
BUILD_TYPE=Debug bash scripts/build.sh build-asan -DPARCHWAY_GUI=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j 2 --timeout 600 -LE gui

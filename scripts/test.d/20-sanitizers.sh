#!/usr/bin/env bash
# The tests that need no window, built with AddressSanitizer and UndefinedBehaviorSanitizer
# (preset "asan").
set -euo pipefail
cmake --preset asan
cmake --build --preset asan -j 2
ctest --preset asan

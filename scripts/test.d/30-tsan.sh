#!/usr/bin/env bash
# The threaded tests (label "threaded") under ThreadSanitizer: overlapping bridge calls, the call
# runner, the voice catalogue's lock, the start-up routine beside the calls, and the client
# against the fakes (overlapping sentences sharing the clock correction, proxies, name lookups
# left behind). The preset "tsan" builds only their programs; halt_on_error in its TSAN_OPTIONS
# makes the first race fail the run, second_deadlock_stack shows both sides of a cycle.
set -euo pipefail
cmake --preset tsan
cmake --build --preset tsan -j 2
ctest --preset tsan

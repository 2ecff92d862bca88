#!/usr/bin/env bash
# The threaded tests under ThreadSanitizer: overlapping bridge calls, the call runner, the voice
# catalogue's lock, the start-up routine beside the calls, and the client against the fakes
# (overlapping sentences sharing the clock correction, proxies, name lookups left behind).
set -euo pipefail
dir=build-tsan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DPARCHWAY_GUI=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$dir" -j 2 --target test_host_core test_chrome test_speech_core test_speech_online \
  test_bridge_abuse test_service_faults
# halt_on_error: the first race fails the run; second_deadlock_stack shows both sides of a cycle.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4" \
  ctest --test-dir "$dir" --output-on-failure -j 1 --timeout 600 -LE gui \
    -R '^(CallRunner|BridgeCall|BridgeRequest|Boot|ApiListVoices|ApiSpeak|OnlineListVoices|OnlineSpeak|OnlineClient|OnlineRoads|NameLookupBound|BridgeAbuse|ServiceFaults)\.'

#!/usr/bin/env bash
# Configures and builds the program and its tests in build/ (or the folder given), as the preset
# "default" in CMakePresets.json has it; further arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake --preset default -B "$dir" ${BUILD_TYPE:+-DCMAKE_BUILD_TYPE=$BUILD_TYPE} "$@"
cmake --build "$dir" -j "$(nproc)"

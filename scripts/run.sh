#!/usr/bin/env bash
# Installs what is needed, builds and starts Parchway.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/node-env.sh
bash scripts/build.sh build
exec ./build/app/parchway "$@"

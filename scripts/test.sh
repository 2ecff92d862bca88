#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: each step in scripts/test.d in order.
# Tests that need a display run under Xvfb when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/node-env.sh
failed=()
for step in scripts/test.d/*.sh; do
  echo "=== ${step##*/}"
  start=$SECONDS
  if bash "$step"; then
    echo "=== ${step##*/}: ok ($((SECONDS - start)) s)"
  else
    echo "=== ${step##*/}: FAILED ($((SECONDS - start)) s)"
    failed+=("${step##*/}")
  fi
done
if ((${#failed[@]})); then
  echo "failed steps: ${failed[*]}"
  exit 1
fi
echo "all test steps passed"

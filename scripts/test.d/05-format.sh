#!/usr/bin/env bash
# The layout of the C++ and the page's sources, checked first: it takes seconds and says at once
# when a change was not run through the formatters.
set -euo pipefail
exec bash scripts/check-format.sh

#!/usr/bin/env bash
# Checks the layout of the sources without changing them: the C++ files against .clang-format,
# the page's sources against web/.prettierrc.json. `bash scripts/check-format.sh cxx` or `web`
# checks one of the two; with no argument, both.
# To apply the layout instead: clang-format -i on the files (git ls-files '*.cpp' '*.hpp' '*.h'),
# and `cd web && npm run format`.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
status=0

if [ "$what" = all ] || [ "$what" = cxx ]; then
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
  if clang-format --dry-run --Werror "${files[@]}"; then
    echo "check-format: ${#files[@]} C++ files laid out as .clang-format says"
  else
    echo "check-format: C++ files differ from .clang-format (clang-format -i FILE to fix)"
    status=1
  fi
fi

if [ "$what" = all ] || [ "$what" = web ]; then
  source scripts/node-env.sh
  if [ ! -x web/node_modules/.bin/prettier ]; then
    echo "check-format: Prettier is not in web/node_modules; bash scripts/setup.sh installs it"
    status=1
  elif (cd web && npm run --silent format:check); then
    echo "check-format: the page's sources laid out as web/.prettierrc.json says"
  else
    echo "check-format: the page's sources differ from web/.prettierrc.json (cd web && npm run format)"
    status=1
  fi
fi
exit "$status"

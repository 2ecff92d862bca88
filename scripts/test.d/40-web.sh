#!/usr/bin/env bash
# The page's own tests: node's test runner for the modules, Playwright with Debian's chromium.
set -euo pipefail
cd web
npm test

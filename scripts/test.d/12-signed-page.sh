#!/usr/bin/env bash
# The program as a publisher builds it, with a page signing key: the build signs the page, the
# program carries the public key, opens only copies signed with it and caches only a download
# signed with it. The key is a throwaway one, made in the build folder for these runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-signed
key=$PWD/$dir/test-keys/page-signing.pem
if [ ! -f "$key" ]; then
  mkdir -p "$(dirname "$key")"
  openssl genpkey -algorithm ED25519 -out "$key"
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DPARCHWAY_PAGE_SIGNING_KEY="$key"
cmake --build "$dir" -j 2 --target parchway parchway_page test_page_program test_page_signature
grep -q '^<!-- parchway-signature ed25519 ' "$dir/app/parchway.html" \
  || { echo "FAIL: the page built with a key carries no signature line"; exit 1; }
ctest --test-dir "$dir" --output-on-failure --timeout 300 \
  -R '^(Program|SignatureCheck|SignedPage|CheckedSupply|Table/CheckedDownload)\.'

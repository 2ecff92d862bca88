#!/usr/bin/env bash
# The program as a publisher builds it, with a page signing key: the build signs the page, the
# program carries the public key, opens only copies signed with it and caches only a download
# signed with it. The key is a throwaway one, made in the build folder for these runs, where the
# preset "signed" expects it.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-signed
key=$PWD/$dir/test-keys/page-signing.pem
if [ ! -f "$key" ]; then
  mkdir -p "$(dirname "$key")"
  openssl genpkey -algorithm ED25519 -out "$key"
fi
cmake --preset signed ${BUILD_TYPE:+-DCMAKE_BUILD_TYPE=$BUILD_TYPE}
cmake --build --preset signed -j 2
grep -q '^<!-- parchway-signature ed25519 ' "$dir/app/parchway.html" \
  || { echo "FAIL: the page built with a key carries no signature line"; exit 1; }
ctest --preset signed

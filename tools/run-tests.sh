#!/usr/bin/env bash
# Installs what the tests need (the browser tests' chromium and npm packages
# included), then builds and runs the whole suite twice: in the release build
# and in the AddressSanitizer + UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh browser
status=0
for type in Release Sanitize; do
  echo "=== $type build ==="
  dir="build-$(echo "$type" | tr '[:upper:]' '[:lower:]')"
  bash tools/build.sh "$type" -DZARN_WERROR=ON -DZARN_BUILD_BENCH=$([ "$type" = Release ] && echo ON || echo OFF)
  echo "=== $type tests ==="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j2 --timeout 300 || status=1
done
exit $status

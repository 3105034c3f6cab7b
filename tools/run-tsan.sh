#!/usr/bin/env bash
# Builds the ThreadSanitizer build (build-thread/) and runs the tests of the
# concurrent paths under it: the front-end stress test (connection counting,
# ServerLock around the client library, command passwords, the form log),
# the HTTP facility and router tests, the command and link tests, and the
# value-list calls that requests share.
#   tools/run-tsan.sh [extra ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh Thread -DZARN_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-thread --output-on-failure -j2 --timeout 600 \
  -R 'FrontEndStress|FacilityTest|RouterTest|CommandsTest|ServerLink|GuessLimiter|SharedValueCalls|InstantTest.Concurrent' "$@"

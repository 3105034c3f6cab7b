#!/usr/bin/env bash
# Configures and builds one build type into build-<type>/.
#   tools/build.sh [Release|Debug|Sanitize] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
type="${1:-Release}"; shift || true
dir="build-$(echo "$type" | tr '[:upper:]' '[:lower:]')"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -- -j"$(nproc)"
echo "$dir"

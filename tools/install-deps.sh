#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run again: only what is missing is fetched.
#   tools/install-deps.sh          build, run and test
#   tools/install-deps.sh browser  also chromium, Node.js and the npm packages
#                                  of the web client's browser tests
#   tools/install-deps.sh bench    also wrk and nginx for bench/http/run-wrk.sh
#   tools/install-deps.sh clang    also clang++ for a second compiler's build
set -euo pipefail
packages=(g++ cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev python3 curl ca-certificates
          # the packaging tests: systemd-analyze for the units, nginx and
          # openssl for HTTPS through the reverse proxy
          systemd nginx-light openssl)
browser=0
for extra in "$@"; do
  case "$extra" in
    bench) packages+=(wrk nginx-light) ;;
    browser) browser=1; packages+=(chromium)
             # Node.js and npm from Debian, unless the machine has its own.
             command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm) ;;
    clang) packages+=(clang) ;;
    *) echo "install-deps: unknown extra '$extra' (bench, browser, clang)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core for the browser tests (it drives the system's chromium;
# no browser is downloaded).
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if ((browser)) && { [ ! -f "$browser_tests/node_modules/playwright-core/package.json" ] ||
   [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; }; then
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi

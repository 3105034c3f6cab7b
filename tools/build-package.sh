#!/usr/bin/env bash
# Builds the Debian package: a release build installed under /usr, packed by
# CPack into build-package/zarn-http-gate_<version>_<arch>.deb (printed).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v dpkg-shlibdeps >/dev/null || {
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends dpkg-dev
}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-package -- -j"$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
ls -1 "$PWD"/build-package/zarn-http-gate_*.deb

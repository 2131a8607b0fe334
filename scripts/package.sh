#!/usr/bin/env bash
# Builds the Debian package of Quorvane Remote 2 into build-package/ on a Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --package
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DQR_BUILD_TESTS=OFF -DQR_BUILD_BENCH=OFF
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB)
ls build-package/quorvane-remote_*.deb

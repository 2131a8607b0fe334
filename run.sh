#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds a Release build and starts Quorvane Remote 2.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQR_BUILD_TESTS=OFF -DQR_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target quorvane-remote
exec ./build/quorvane-remote "$@"

#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test (no display needed).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh --tests --package
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DQR_BUILD_TESTS=ON -DQR_BUILD_BENCH=ON
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j2
# Installed like a desktop program: the installed tree, the Debian package, the installed program.
tests/package/check_package.sh build-test
# The same tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQR_SANITIZE=ON -DQR_BUILD_TESTS=ON -DQR_BUILD_BENCH=OFF
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j2
if [ -x tests/fuzz/run.sh ]; then
  tests/fuzz/run.sh build-fuzz
fi

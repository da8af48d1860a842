#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build, then the
# address+undefined sanitizer build of the C++ tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTAVOR_SANITIZE=ON -DKESTAVOR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target kestavor_tests
(cd build-asan && ctest --output-on-failure -j"$jobs")

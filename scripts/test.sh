#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build's C++ tests, the
# Python tests against the release build's extension module (Debian's /usr/bin/python3), then
# the address+undefined sanitizer build of the C++ tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
# pytest exits 5 when it collects nothing: that means the tests went missing, so fail loudly.
rc=0
PYTHONPATH="$PWD/build/python" /usr/bin/python3 -m pytest -q tests/python || rc=$?
if [ "$rc" -eq 5 ]; then echo "no Python tests were collected" >&2; exit 1; fi
[ "$rc" -eq 0 ] || exit "$rc"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTAVOR_SANITIZE=ON -DKESTAVOR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target kestavor_tests
(cd build-asan && ctest --output-on-failure -j"$jobs")

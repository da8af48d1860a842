#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo. Extra arguments go to the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKESTAVOR_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kestavor_demo
./build/kestavor_demo "$@"

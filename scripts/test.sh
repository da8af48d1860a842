#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build's C++ tests, the
# Python tests against the release build's extension module (Debian's /usr/bin/python3), the
# C++ tests of a clang++ release build, then the C++ and Python tests against the
# address+undefined sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# pytest against the extension in build dir $1; exit 5 (nothing collected) means the tests
# went missing, so it fails loudly.
run_pytest() {
  local rc=0
  PYTHONPATH="$PWD/$1/python" /usr/bin/python3 -m pytest -q tests/python || rc=$?
  if [ "$rc" -eq 5 ]; then echo "no Python tests were collected" >&2; exit 1; fi
  [ "$rc" -eq 0 ] || exit "$rc"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
run_pytest build

# The same C++ tests built by clang++, pinned game digests included, so that the code stays
# valid for both compilers and the games stay bit-identical between them. Only the tests'
# target (and the libraries it links), not the Python modules. It runs before the sanitizer
# build, the cheaper of the two first, so a fault only clang finds shows up minutes sooner.
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DKESTAVOR_BENCH=OFF >/dev/null
cmake --build build-clang -j"$jobs" --target kestavor_tests
(cd build-clang && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTAVOR_SANITIZE=ON -DKESTAVOR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target kestavor_tests kestavor_pybind kestavor_pybind_testing
(cd build-asan && ctest --output-on-failure -j"$jobs")
# The interpreter is not built with the sanitizers, so their runtimes are preloaded. Leak
# detection stays off (the interpreter keeps objects alive at exit on purpose) and so does the
# quarantine, so that the tests measuring resident memory see freed memory come back.
LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_pytest build-asan

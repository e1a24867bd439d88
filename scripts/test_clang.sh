#!/usr/bin/env bash
# Builds the library and every test with clang 14 and runs them, so that the
# README's promise that it builds there stays true. Safe to run any number of
# times: clang 14 is installed only when missing, and build-clang/ is reused.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/setup.sh"

if ! command -v clang++-14 >/dev/null 2>&1 || ! command -v clang-14 >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "test_clang: installing clang-14"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq clang-14 >/dev/null
fi

jobs=$(nproc)
# Benchmarks and examples are g++'s alone (scripts/test.sh): the library and
# its tests are what a clang user builds.
cmake -S "$here" -B "$here/build-clang" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORU_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
  -DORU_BUILD_TESTS=ON -DORU_BUILD_BENCH=OFF -DORU_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$here/build-clang" -j "$jobs"
ctest --test-dir "$here/build-clang" -j "$jobs" --output-on-failure

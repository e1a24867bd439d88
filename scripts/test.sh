#!/usr/bin/env bash
# Builds oru with every test and runs them all.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/setup.sh"
jobs=$(nproc)
# build/ may hold another command's settings (the README's install recipe
# switches tests, benchmarks and examples off): say what this one needs.
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORU_WERROR=ON \
  -DORU_BUILD_TESTS=ON -DORU_BUILD_BENCH=ON -DORU_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$here/build" -j "$jobs"
ctest --test-dir "$here/build" -j "$jobs" --output-on-failure

#!/usr/bin/env bash
# Builds oru and runs the example analysis.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/setup.sh"
# build/ may hold another command's settings (the README's install recipe
# switches the examples off): say what this one needs.
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORU_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target example_analysis
"$here/build/examples/example_analysis"

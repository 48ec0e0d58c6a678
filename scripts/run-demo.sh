#!/usr/bin/env bash
# Builds the library and runs the demo host against it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target host_example
"$build_dir/tools/host_example/host_example" --host 127.0.0.1 --port 80 --model IP8161 1=0 6=1

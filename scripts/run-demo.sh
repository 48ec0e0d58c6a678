#!/usr/bin/env bash
# Builds the library, the host tool and the simulated camera, then runs the tool's demo: it starts the
# simulated camera on loopback, records a few seconds into ./tessarine-demo/ and says how to play it.
#   scripts/run-demo.sh [demo options]      (see: build/tools/tessarine/tessarine demo --help)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build_dir" -j "$jobs" --target tessarine_tool
exec "$build_dir/tools/tessarine/tessarine" demo "$@"

#!/usr/bin/env bash
# Builds every libFuzzer target with clang into build-fuzz/ and runs each for the given seconds.
#   scripts/run-fuzzers.sh [seconds]      (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
build_dir=${BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}

# The driver code is instrumented for coverage too, so the fuzzers see into the parsers.
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARINE_BUILD_FUZZ=ON -DTESSARINE_BUILD_TESTS=OFF -DTESSARINE_BUILD_BENCH=OFF \
  -DTESSARINE_SANITIZE=address -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
shopt -s nullglob
targets=()
for src in fuzz/*_fuzzer.cpp; do targets+=("$(basename "$src" .cpp)"); done
[ ${#targets[@]} -gt 0 ] || { echo "run-fuzzers: no targets"; exit 0; }
# Only the fuzzers: the shared library is not linked with clang's sanitizer runtime.
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for name in "${targets[@]}"; do
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "== $name ($seconds s)"
  if ! "$build_dir/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "${seeds[@]}" \
      >"$build_dir/$name.log" 2>&1; then
    tail -n 60 "$build_dir/$name.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build_dir/$name.log" || true
  fi
done
exit $status

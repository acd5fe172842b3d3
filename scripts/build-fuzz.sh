#!/usr/bin/env bash
# build-fuzz.sh [BUILD_DIR]: builds every fuzz/*_fuzzer.cpp as a libFuzzer target with clang,
# ASan and UBSan. tw_core itself is instrumented too, so coverage reaches the code under test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTWINHOLLOW_BUILD_FUZZ=ON -DTWINHOLLOW_BUILD_TESTS=OFF -DTWINHOLLOW_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer" >/dev/null
targets=()
for src in fuzz/*_fuzzer.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if ((${#targets[@]} == 0)); then
  echo "build-fuzz.sh: no fuzz targets in fuzz/" >&2
  exit 0
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

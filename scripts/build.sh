#!/usr/bin/env bash
# build.sh [BUILD_DIR]: installs what is missing, then configures and builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWINHOLLOW_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

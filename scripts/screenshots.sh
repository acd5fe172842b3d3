#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: pictures of every panel state, light and dark, the keyboard's focus,
# the panel in German (de-*.png) and at twice the scale on a short screen, into
# BUILD_DIR/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja -DTWINHOLLOW_WERROR=ON >/dev/null
cmake --build "$build" --target tw_qmltests
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$(mktemp -d /tmp/tw-cache.XXXXXX)}
ctest --test-dir "$build" -R '^tst_ui_screenshots(_2x)?$' --output-on-failure
echo "Screenshots in $build/screenshots"

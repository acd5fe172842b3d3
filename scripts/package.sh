#!/usr/bin/env bash
# package.sh [BUILD_DIR]: builds everything (as build.sh does), then the Debian package into
# BUILD_DIR/package, and checks it with lintian (which fails only on errors).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/build.sh "$build"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package"
deb=$(ls -t "$build"/package/twinhollow_*.deb | head -n1)
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "$deb"

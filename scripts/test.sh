#!/usr/bin/env bash
# test.sh: the whole test suite from a fresh machine: packages, build, every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
if [ -f scripts/build-fuzz.sh ]; then bash scripts/build-fuzz.sh build-fuzz; fi
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$(mktemp -d /tmp/tw-cache.XXXXXX)}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600 "$@"

#!/usr/bin/env bash
# latency.sh [BUILD_DIR] [latency_bench options]: the end-to-end latency benchmark between the two
# test hosts (Twinhollow, the floors and Barrier). Builds what it needs in BUILD_DIR (an optimised
# build, build-bench by default), installs Barrier with apt-get when it is missing, and writes
# bench/results/latency.{md,png} and latency-samples.csv. Needs root (network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then build=$1; shift; fi
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null 2>&1; then exec sudo -E bash "$0" "$build" "$@"; fi
  echo "latency: the two test hosts need root (network namespaces)" >&2; exit 1
fi
if ! command -v barriers >/dev/null 2>&1; then
  # Keep the package's scripts from starting services on this machine while installing.
  added=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d; added=1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends barrier || true
  [ "$added" = 1 ] && rm -f /usr/sbin/policy-rc.d
fi
barrier=()
command -v barriers >/dev/null 2>&1 || { echo "latency: Barrier is not installed; measuring without it" >&2; barrier=(--no-barrier); }
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWINHOLLOW_WERROR=ON >/dev/null
cmake --build "$build" --target latency_bench latency_relay twinhollow twinhollowctl
export TWO_HOSTS_PREFIX=${TWO_HOSTS_PREFIX:-twbench}
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$(mktemp -d /tmp/tw-bench-cache.XXXXXX)}
exec bash tests/tools/in-testhosts.sh "$build/bench/latency_bench" --out bench/results "${barrier[@]}" "$@"

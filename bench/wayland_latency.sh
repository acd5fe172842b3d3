#!/usr/bin/env bash
# wayland_latency.sh [BUILD_DIR] [wayland_latency_bench options]: A (X11) driving B on X11 and on
# a headless sway, in turns within one run, between the two test hosts. Builds what it needs in
# BUILD_DIR (build-bench by default) and writes bench/results/wayland-latency.md and a dated copy
# under bench/results/runs. Needs root (network namespaces; sway runs as a throwaway user).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then build=$1; shift; fi
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null 2>&1; then exec sudo -E bash "$0" "$build" "$@"; fi
  echo "wayland_latency: the two test hosts need root (network namespaces)" >&2; exit 1
fi
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWINHOLLOW_WERROR=ON >/dev/null
cmake --build "$build" --target wayland_latency_bench twinhollow twinhollowctl tw_wayland_testclient
export TWO_HOSTS_PREFIX=${TWO_HOSTS_PREFIX:-twbench}
commit="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
git diff --quiet HEAD -- . ':!bench/results' 2>/dev/null || commit="$commit with local changes"
loadBefore=$(uptime)
bash tests/tools/in-testhosts.sh "$build/bench/wayland_latency_bench" --out bench/results "$@"
loadAfter=$(uptime)
stamp=$(date -u +%Y%m%dT%H%M%SZ)
run=bench/results/runs/wayland-latency-$stamp.md
mkdir -p bench/results/runs
{
  echo "### Run of $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
  echo
  echo "Commit $commit, $(nproc) CPUs, options: ${*:-none}."
  echo "Load before: \`${loadBefore# }\`; after: \`${loadAfter# }\`."
  echo
  cat bench/results/wayland-latency.md
} > "$run"
echo "wayland_latency: $run"

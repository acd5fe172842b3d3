#!/usr/bin/env bash
# demo.sh [BUILD_DIR]: two machines on this one computer, for a machine without a desktop. Brings
# up two test hosts (network namespaces with their own avahi-daemon, no route out), runs the real
# program in each on its own virtual screen, pairs them, drives one from the other's keyboard
# and mouse, prints what happened and what it measured, and takes everything down again.
# Needs root for the namespaces (re-runs itself through sudo when it can).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
demo=$build/tests/e2e_demo
if [ ! -x "$demo" ]; then
  echo "demo: $demo is not built (scripts/build.sh $build builds it)" >&2
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null 2>&1; then exec sudo -E bash "$0" "$@"; fi
  echo "demo: the two test hosts need root (network namespaces)" >&2
  exit 1
fi
# A lab of its own, so that a test run on this machine is not disturbed (or taken down).
export TWO_HOSTS_PREFIX=${TWO_HOSTS_PREFIX:-twdemo}
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$(mktemp -d /tmp/tw-demo-cache.XXXXXX)}
exec bash tests/tools/in-testhosts.sh "$demo"

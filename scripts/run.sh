#!/usr/bin/env bash
# run.sh: builds Twinhollow and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
# With a desktop session (X11 or Wayland) the tray program starts; without one, a demo of two
# machines runs on this computer instead (scripts/demo.sh).
if [ -x build/src/ui/twinhollow ] &&
   { [ -n "${WAYLAND_DISPLAY:-}" ] || { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; }; then
  exec build/src/ui/twinhollow "$@"
fi
echo "No desktop session here (no X or Wayland display): showing a demo of two machines instead."
exec bash scripts/demo.sh build

#!/usr/bin/env bash
# second-xvfb.sh CMD...: run inside with-xvfb.sh; starts a second private Xvfb for CMD, which
# finds the first one's display in TW_DISPLAY_A and its own in DISPLAY.
set -euo pipefail
export TW_DISPLAY_A="$DISPLAY"
exec "$(dirname "$0")/../tools/with-xvfb.sh" "$@"

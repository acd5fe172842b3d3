#!/usr/bin/env bash
# with-two-xvfb.sh CMD...: runs CMD with two private X servers, the first one named in
# TW_FIRST_DISPLAY and the second one in DISPLAY.
set -euo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
exec "$tools/with-xvfb.sh" sh -c 'TW_FIRST_DISPLAY=$DISPLAY exec "$0" "$@"' "$tools/with-xvfb.sh" "$@"

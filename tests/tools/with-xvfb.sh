#!/usr/bin/env bash
# with-xvfb.sh [--screen WxH] CMD...: runs CMD against a private Xvfb of its own.
# Also gives CMD scratch XDG folders so tests never touch the caller's settings.
set -euo pipefail
size=1280x800
if [ "${1:-}" = "--screen" ]; then size=$2; shift 2; fi

scratch=$(mktemp -d /tmp/tw-x.XXXXXX)
cleanup() {
  [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="${TW_KEEP_CONFIG:+$XDG_CONFIG_HOME}"
[ -n "$XDG_CONFIG_HOME" ] || export XDG_CONFIG_HOME="$scratch/config"

# -noreset: the server must not reset when the last client goes; -displayfd picks a free number.
exec 3> "$scratch/display"
Xvfb -noreset -nolisten tcp -displayfd 3 -screen 0 "${size}x24" > "$scratch/xvfb.log" 2>&1 &
xpid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xpid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
"$@"

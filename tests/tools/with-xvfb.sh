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

# The display number is taken through Xvfb's lock file (/tmp/.Xn-lock), which every network
# namespace shares: the abstract X socket is per namespace, so a server in a test host could
# otherwise get a number that one here has, and -displayfd skips the lock file altogether.
# Numbers 100-399 are this wrapper's (the test hosts' sessions use 400 and up); the search
# starts at a random place so that parallel tests rarely try the same one.
first=100 count=300 tries=0
offset=$(( (RANDOM + $$) % count ))
display=
for ((i = 0; i < count && tries < 40; i++)); do
  n=$(( first + (offset + i) % count ))
  lock=/tmp/.X$n-lock
  if [ -e "$lock" ]; then
    owner=$( { tr -d ' ' < "$lock"; } 2>/dev/null || true)
    # A lock of an ended server is stale; Xvfb itself replaces it.
    [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null && continue
  elif [ -e "/tmp/.X11-unix/X$n" ]; then
    continue # a server that took no lock
  fi
  tries=$(( tries + 1 ))
  # -noreset: the server must not reset when the last client goes.
  Xvfb ":$n" -noreset -nolisten tcp -screen 0 "${size}x24" > "$scratch/xvfb.log" 2>&1 &
  xpid=$!
  # Ours once the lock names our server and it answers; a loaded machine may take a while.
  for _ in $(seq 600); do
    kill -0 "$xpid" 2>/dev/null || break
    if [ "$( { tr -d ' ' < "$lock"; } 2>/dev/null || true)" = "$xpid" ] && [ -S "/tmp/.X11-unix/X$n" ] &&
      DISPLAY=":$n" xdpyinfo > /dev/null 2>&1; then
      display=$n
      break
    fi
    sleep 0.05
  done
  [ -n "$display" ] && break
  # Another server got the number first (or this one hung): on to the next.
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  xpid=
done
[ -n "$display" ] || { cat "$scratch/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
"$@"

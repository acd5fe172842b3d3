#!/usr/bin/env bash
# with-session.sh [--no-keyring] CMD...: runs CMD with a private session bus and, unless told
# otherwise, an unlocked gnome-keyring serving the Secret Service on it. Ends both by pid.
set -euo pipefail
keyring=1
if [ "${1:-}" = "--no-keyring" ]; then keyring=0; shift; fi

scratch=$(mktemp -d /tmp/tw-s.XXXXXX)
cleanup() {
  [ -n "${kpid:-}" ] && kill "$kpid" 2>/dev/null && wait "$kpid" 2>/dev/null
  [ -n "${bpid:-}" ] && kill "$bpid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 700 "$scratch/runtime" "$scratch/home"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"

# A bus config without service activation: nothing may start a locked keyring behind our back.
cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/runtime</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
exec 3> "$scratch/address" 4> "$scratch/pid"
dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-address=3 --print-pid=4 &
exec 3>&- 4>&-
# Bounds are generous: a loaded machine may take seconds to start either daemon.
for _ in $(seq 1500); do [ -s "$scratch/address" ] && [ -s "$scratch/pid" ] && break; sleep 0.02; done
[ -s "$scratch/address" ] || { echo "dbus-daemon did not start" >&2; exit 1; }
bpid=$(head -n1 "$scratch/pid")
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$scratch/address")

if [ "$keyring" = 1 ]; then
  printf 'test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    > "$scratch/keyring.log" 2>&1 &
  kpid=$!
  up=0
  for _ in $(seq 1200); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
      | grep -q 'boolean true' && { up=1; break; }
    kill -0 "$kpid" 2>/dev/null || break
    sleep 0.025
  done
  [ "$up" = 1 ] || { cat "$scratch/keyring.log" >&2; echo "gnome-keyring did not start" >&2; exit 1; }
fi
"$@"

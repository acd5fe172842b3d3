#!/usr/bin/env bash
# hostsession.sh: a desktop session inside one test host, for running the real program there.
#
#   hostsession.sh start DIR [--tray] [--sway|--mutter]
#                                        (inside a host, through the lab's exec) starts an Xvfb,
#                                        a session bus and an unlocked gnome-keyring (and a tray
#                                        host with --tray, and a headless sway, or PipeWire and a
#                                        headless mutter, as the session's compositor), writes
#                                        DIR/env and prints "READY";
#                                        stays until its input closes or it is told to end, then
#                                        ends what it started, by pid
#   hostsession.sh run DIR CMD...        runs CMD with that session's environment
#
# DIR lives under the host's HOME. The X socket (/tmp/.X11-unix) and the bus socket are plain
# files, so the test process in the root namespace reaches both as well.
set -euo pipefail

die() { echo "hostsession: $*" >&2; exit 1; }

cmd_run() {
  local dir=$1; shift
  [ -s "$dir/env" ] || die "no session in $dir"
  set -a
  # shellcheck disable=SC1091
  . "$dir/env"
  set +a
  exec "$@"
}

pids=()
# Global, as pids: the exit trap runs after cmd_start has returned.
waylandDir=""
cmd_start() {
  exec 5<&0
  local dir=$1 tray=0 sway=0 mutter=0 i arg
  shift
  for arg in "$@"; do
    case "$arg" in
      --tray) tray=1 ;;
      --sway) sway=1 ;;
      --mutter) mutter=1 ;;
      *) die "unknown option $arg" ;;
    esac
  done
  [ "$sway" = 1 ] && [ "$mutter" = 1 ] && die "one compositor: --sway or --mutter"
  mkdir -p "$dir"
  rm -f "$dir/env"
  mkdir -p -m 700 "$dir/runtime" "$dir/tmp"
  pids=()
  cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    [ -z "$waylandDir" ] || rm -rf "$waylandDir"
  }
  trap cleanup EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT

  # The hosts' X servers listen in their own network namespaces (the abstract socket) but
  # share /tmp/.X11-unix with the root namespace, where the test reaches them. -displayfd
  # would pick the same number in both hosts, so the number is chosen here, well above the
  # ones that other X servers of this machine search from 0 upwards, and the lock file decides.
  local n base
  base=$(( 400 + $(printf '%s' "${TWO_HOSTS_PREFIX:-th}" | cksum | cut -d' ' -f1) % 200 * 2 ))
  [ "${TWO_HOSTS_HOST:-}" = "${TWO_HOSTS_PREFIX:-th}-b" ] && base=$(( base + 1 ))
  local started=0
  for n in $(seq "$base" 2 $(( base + 80 ))); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -noreset -nolisten tcp -screen 0 1280x800x24 </dev/null >"$dir/xvfb.log" 2>&1 &
    pids+=($!)
    # Ours only once the lock names our server: a server of another lab with this number
    # answers on the same socket file while ours is still finding the lock taken.
    for i in $(seq 1200); do
      [ "$( { tr -d ' ' < "/tmp/.X$n-lock"; } 2>/dev/null || true)" = "${pids[-1]}" ] &&
        [ -S "/tmp/.X11-unix/X$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && { started=1; break; }
      kill -0 "${pids[-1]}" 2>/dev/null || break
      sleep 0.025
    done
    [ "$started" = 1 ] && break
    kill "${pids[-1]}" 2>/dev/null || true
    unset 'pids[-1]'
  done
  [ "$started" = 1 ] || { cat "$dir/xvfb.log" >&2; die "Xvfb did not start"; }
  local display=":$n"

  # Compositors refuse root: they run as the tests' throwaway user, in a runtime folder of its
  # own (under /tmp, which that user can reach).
  local user=tw-wayland-test
  if [ "$sway" = 1 ] || [ "$mutter" = 1 ]; then
    id -u "$user" >/dev/null 2>&1 || useradd -m -s /usr/sbin/nologin "$user" 2>/dev/null ||
      id -u "$user" >/dev/null 2>&1 || die "cannot create the user $user"
    waylandDir=$(mktemp -d /tmp/tw-wayland-XXXXXX)
    chown "$user:" "$waylandDir"
    chmod 700 "$waylandDir"
  fi

  # A session bus without service activation: nothing may start a locked keyring behind us.
  # Mutter is on it too, as the throwaway user: its socket is where that user reaches it, and
  # any user may connect.
  local busSocket=$dir/runtime/bus busUsers=""
  if [ "$mutter" = 1 ]; then
    busSocket=$waylandDir/bus
    busUsers='<auth>EXTERNAL</auth>'
  fi
  cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$busSocket</listen>
  $busUsers
  <policy context="default">
    $( [ "$mutter" = 1 ] && echo '<allow user="*"/>' )
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  exec 4> "$dir/bus.address"
  dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=4 </dev/null >"$dir/bus.log" 2>&1 &
  pids+=($!)
  exec 4>&-
  for i in $(seq 1200); do [ -s "$dir/bus.address" ] && break; sleep 0.025; done
  [ -s "$dir/bus.address" ] || die "dbus-daemon did not start"
  local bus
  bus=$(head -n1 "$dir/bus.address")

  export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus XDG_RUNTIME_DIR=$dir/runtime
  printf 'test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$dir/keyring.log" 2>&1 &
  pids+=($!)
  for i in $(seq 1200); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.025
  done
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true' || { cat "$dir/keyring.log" >&2; die "gnome-keyring did not start"; }

  if [ "$tray" = 1 ]; then
    trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
      </dev/null >"$dir/trayer.log" 2>&1 &
    pids+=($!)
  fi

  # Sway is ended by its own pid, which its IPC socket is named after.
  local wayland="" swaysock=""
  if [ "$sway" = 1 ]; then
    printf 'output HEADLESS-1 resolution 1280x800\nseat * pointer_constraint enable\ndefault_border none\nxwayland disable\n' \
      > "$waylandDir/sway.conf"
    chown "$user:" "$waylandDir/sway.conf"
    runuser -u "$user" -- env -i HOME=/tmp XDG_RUNTIME_DIR="$waylandDir" WLR_BACKENDS=headless \
      WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$waylandDir/sway.conf" \
      </dev/null >"$dir/sway.log" 2>&1 &
    pids+=($!)
    for i in $(seq 1200); do
      swaysock=$(find "$waylandDir" -maxdepth 1 -name 'sway-ipc.*.sock' -print -quit)
      [ -S "$waylandDir/wayland-1" ] && [ -n "$swaysock" ] &&
        swaymsg -s "$swaysock" -t get_version >/dev/null 2>&1 && break
      sleep 0.025
    done
    [ -S "$waylandDir/wayland-1" ] && [ -n "$swaysock" ] || { cat "$dir/sway.log" >&2; die "sway did not start"; }
    local swaypid=${swaysock##*/sway-ipc.}
    swaypid=${swaypid#*.}
    pids+=("${swaypid%%.*}")
    wayland=$waylandDir/wayland-1
  fi

  # Mutter records its monitors for the remote-desktop session through PipeWire. Each runs
  # through sh, which writes its own pid and becomes the program: that is the process to end.
  if [ "$mutter" = 1 ]; then
    local asUser=(runuser -u "$user" -- env -i HOME=/tmp XDG_RUNTIME_DIR="$waylandDir"
      DBUS_SESSION_BUS_ADDRESS="$bus")
    "${asUser[@]}" sh -c 'echo $$ > "$1"; exec pipewire' sh "$waylandDir/pipewire.pid" \
      </dev/null >"$dir/pipewire.log" 2>&1 &
    pids+=($!)
    for i in $(seq 1200); do
      [ -s "$waylandDir/pipewire.pid" ] && [ -S "$waylandDir/pipewire-0" ] && break
      sleep 0.025
    done
    [ -S "$waylandDir/pipewire-0" ] || { cat "$dir/pipewire.log" >&2; die "pipewire did not start"; }
    pids+=("$(cat "$waylandDir/pipewire.pid")")
    "${asUser[@]}" sh -c 'echo $$ > "$1"; exec mutter --headless --wayland --no-x11 \
      --virtual-monitor 1280x800 --wayland-display wayland-1' sh "$waylandDir/mutter.pid" \
      </dev/null >"$dir/mutter.log" 2>&1 &
    pids+=($!)
    for i in $(seq 1200); do
      [ -s "$waylandDir/mutter.pid" ] && [ -S "$waylandDir/wayland-1" ] &&
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
          org.freedesktop.DBus.NameHasOwner string:org.gnome.Mutter.RemoteDesktop 2>/dev/null |
        grep -q 'boolean true' && break
      sleep 0.025
    done
    [ -S "$waylandDir/wayland-1" ] && [ -s "$waylandDir/mutter.pid" ] &&
      dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.gnome.Mutter.RemoteDesktop 2>/dev/null |
      grep -q 'boolean true' || { cat "$dir/mutter.log" >&2; die "mutter did not start"; }
    pids+=("$(cat "$waylandDir/mutter.pid")")
    wayland=$waylandDir/wayland-1
  fi

  {
    echo "DISPLAY=$display"
    echo "DBUS_SESSION_BUS_ADDRESS=$bus"
    echo "XDG_RUNTIME_DIR=$dir/runtime"
    echo "HOME=$HOME"
    echo "XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-$HOME/.config}"
    echo "XDG_DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}"
    echo "XDG_STATE_HOME=${XDG_STATE_HOME:-$HOME/.local/state}"
    echo "XDG_CACHE_HOME=${XDG_CACHE_HOME:-$HOME/.cache}"
    echo "QT_QPA_PLATFORM=xcb"
    # /tmp is shared with the other host; per-user sockets of a program go to its own.
    echo "TMPDIR=$dir/tmp"
    if [ -n "$wayland" ]; then
      echo "WAYLAND_DISPLAY=$wayland"
      [ -z "$swaysock" ] || echo "SWAYSOCK=$swaysock"
    fi
  } > "$dir/env.tmp"
  mv "$dir/env.tmp" "$dir/env"
  echo "READY $display $bus"
  # Until the caller closes our input (or ends us).
  # (a background job's input would be /dev/null; hand it ours explicitly)
  cat <&5 >/dev/null &
  local waiter=$!
  wait "$waiter" || true
  kill "$waiter" 2>/dev/null || true
}

case "${1:-}" in
  start) shift; [ $# -ge 1 ] || die "usage: hostsession.sh start DIR [--tray] [--sway|--mutter]"; cmd_start "$@" ;;
  run)   shift; [ $# -ge 2 ] || die "usage: hostsession.sh run DIR CMD..."; cmd_run "$@" ;;
  *) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# testhosts.sh: two simulated hosts on one Linux machine for DNS-SD / TCP tests.
#
#   testhosts.sh up                      build hosts th-a and th-b (no-op if already healthy)
#   testhosts.sh down                    stop everything inside them and remove them
#   testhosts.sh exec HOST CMD...        run CMD inside HOST (a | b | th-a | th-b)
#   testhosts.sh status                  exit 0 if both hosts are up and healthy
#   testhosts.sh selftest                DNS-SD + TCP check in both directions
#   testhosts.sh addr HOST               print HOST's IPv4 address
#   testhosts.sh avahi HOST stop|start   stop or start HOST's avahi-daemon (daemon-loss tests)
#
# Settings (environment): TWO_HOSTS_PREFIX (default th: namespaces PREFIX-a, PREFIX-b and state
# in /run/PREFIX-netlab; give CI and a developer run different prefixes), TWO_HOSTS_SUBNET
# (10.231.0), TWO_HOSTS_IPV6 (0; 1 = avahi also on IPv6 link-local), TWO_HOSTS_KEEP_LOGS=DIR,
# TWO_HOSTS_KEEP_HOME=1 (exec keeps the caller's HOME), TWO_HOSTS_QUIET=1.
#
# Each host = its own network namespace (lo + one end of a veth pair, no
# route out), its own mount namespace (private tmpfs on /run/dbus and
# /run/avahi-daemon, private /sys, per-host /etc/machine-id,
# /etc/resolv.conf, /etc/hosts naming both hosts and /etc/avahi/services), its own UTS namespace
# (hostname th-a / th-b), its own D-Bus system bus and its own avahi-daemon
# bound to the veth only.
# Nothing is created in the root network namespace: no interface, no route,
# no daemon. Must run as root. Needs iproute2, util-linux, dbus, avahi-daemon,
# avahi-utils (and python3 for selftest).
#
# Inside `exec`: DBUS_SYSTEM_BUS_ADDRESS is the host's own bus, TWO_HOSTS_HOST / _ADDR / _PEER /
# _PEER_ADDR describe the host and its peer, HOME and the XDG dirs are per host, and there is no
# session bus. Each bus also listens on /run/PREFIX-netlab/PREFIX-X/system_bus_socket, reachable
# from the root namespace.
set -euo pipefail

SELF=$(readlink -f "$0")
PREFIX=${TWO_HOSTS_PREFIX:-th}          # namespaces ${PREFIX}-a and ${PREFIX}-b
NET=${TWO_HOSTS_SUBNET:-10.231.0}       # a /24: host a = .1, host b = .2
IPV6=${TWO_HOSTS_IPV6:-0}               # 1: avahi also uses IPv6 (link-local)
STATE=/run/${PREFIX}-netlab             # runtime state, removed by `down`
HOSTS=("${PREFIX}-a" "${PREFIX}-b")
WAIT_S=10                               # upper bound for every readiness wait

die()  { echo "testhosts: $*" >&2; exit 1; }
log()  { [ -n "${TWO_HOSTS_QUIET:-}" ] || echo "testhosts: $*" >&2; }

ifname() { case "$1" in "${PREFIX}-a") echo veth-a ;; "${PREFIX}-b") echo veth-b ;; esac; }
ipaddr() { case "$1" in "${PREFIX}-a") echo "$NET.1" ;; "${PREFIX}-b") echo "$NET.2" ;; esac; }
peer()   { case "$1" in "${PREFIX}-a") echo "${PREFIX}-b" ;; "${PREFIX}-b") echo "${PREFIX}-a" ;; esac; }

hostarg() {   # a | A | th-a -> th-a
  case "${1:-}" in
    a|A|"${PREFIX}-a") echo "${PREFIX}-a" ;;
    b|B|"${PREFIX}-b") echo "${PREFIX}-b" ;;
    *) die "unknown host '${1:-}' (use a or b)" ;;
  esac
}

need_root() { [ "$(id -u)" = 0 ] || die "must run as root"; }

need_tools() {
  local t missing=()
  for t in ip nsenter unshare flock setsid mount umount mountpoint hostname dbus-daemon dbus-send dbus-uuidgen avahi-daemon; do
    command -v "$t" >/dev/null 2>&1 || missing+=("$t")
  done
  [ ${#missing[@]} -eq 0 ] || die "missing tools: ${missing[*]} (apt-get install -y iproute2 util-linux dbus avahi-daemon avahi-utils)"
}

# Run a command inside host $1 (all three namespaces), as root, raw environment.
in_host() { local h=$1; shift; nsenter --net="/run/netns/$h" --mount="$STATE/$h/mnt" --uts="$STATE/$h/uts" -- "$@"; }

# PIDs of every process inside host $1's network or mount namespace
# (`-ef` compares the namespace inodes behind /proc/PID/ns/* and our handles).
host_pids() {
  local h=$1 net=/run/netns/$1 mnt=$STATE/$1/mnt p
  mountpoint -q "$net" 2>/dev/null || net=
  mountpoint -q "$mnt" 2>/dev/null || mnt=
  [ -n "$net$mnt" ] || return 0
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" != "$$" ] || continue
    if { [ -n "$net" ] && [ "/proc/$p/ns/net" -ef "$net" ]; } ||
       { [ -n "$mnt" ] && [ "/proc/$p/ns/mnt" -ef "$mnt" ]; }; then
      echo "$p"
    fi
  done
  return 0
}

host_pids_except() {  # host_pids_except HOST " PID PID " : host_pids minus the listed ones
  local p
  host_pids "$1" | while read -r p; do [[ "$2" == *" $p "* ]] || echo "$p"; done
}

wait_for() {  # wait_for SECONDS CMD... : poll every 0.1 s, bounded
  local deadline=$(( $(date +%s) + $1 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

avahi_running() {  # D-Bus GetState == 2 (AVAHI_SERVER_RUNNING)
  in_host "$1" env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket \
    dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'
}

link_up() { ip -n "$1" link show "$(ifname "$1")" 2>/dev/null | grep -q 'state UP'; }

healthy() {
  local h
  for h in "${HOSTS[@]}"; do
    [ -e "/run/netns/$h" ] && mountpoint -q "$STATE/$h/mnt" && mountpoint -q "$STATE/$h/uts" || return 1
    link_up "$h" && avahi_running "$h" || return 1
  done
}

write_configs() {
  local h=$1 d=$STATE/$1 v6=no
  [ "$IPV6" = 1 ] && v6=yes
  mkdir -p "$d/services" "$d/home"
  dbus-uuidgen > "$d/machine-id"
  # No DNS server inside a host: lookups that fall through nss-mdns to "dns"
  # go to 127.0.0.1 inside the host and fail at once.
  echo "# testhosts: no DNS in simulated hosts; .local names resolve via avahi (nss-mdns)" > "$d/resolv.conf"
  # The hosts know each other's names without avahi, as machines on a LAN with its own
  # resolver do (NAME and NAME.test), for tests that pair by host name with discovery stopped.
  {
    echo "127.0.0.1 localhost"
    echo "::1 localhost ip6-localhost ip6-loopback"
    echo "$NET.1 ${PREFIX}-a ${PREFIX}-a.test"
    echo "$NET.2 ${PREFIX}-b ${PREFIX}-b.test"
  } > "$d/hosts"
  # A system bus like the stock one (/usr/share/dbus-1/system.conf: same
  # user, socket, default policy and policy dirs) but with no service
  # directories, so nothing (PackageKit, ...) is ever bus-activated inside
  # a host, and with a second socket reachable from the root namespace too.
  cat > "$d/dbus-system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <user>messagebus</user>
  <fork/>
  <pidfile>/run/dbus/pid</pidfile>
  <auth>EXTERNAL</auth>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <listen>unix:path=$d/system_bus_socket</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus" send_member="UpdateActivationEnvironment"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
EOF
  cat > "$d/avahi-daemon.conf" <<EOF
[server]
host-name=$h
domain-name=local
use-ipv4=yes
use-ipv6=$v6
allow-interfaces=$(ifname "$h")
enable-dbus=yes
disallow-other-stacks=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no

[reflector]
enable-reflector=no

[rlimits]
EOF
}

make_host_ns() {  # persistent mount + UTS namespace for host $1, joined to its netns
  local h=$1 d=$STATE/$1
  touch "$d/mnt" "$d/uts"
  nsenter --net="/run/netns/$h" -- \
    unshare --mount="$d/mnt" --uts="$d/uts" --propagation private -- /bin/sh -eu -c '
      h=$1; d=$2; state=$3
      hostname "$h"
      mount -t tmpfs -o mode=0755,size=8m "$h-dbus"  /run/dbus
      mount -t tmpfs -o mode=0755,size=8m "$h-avahi" /run/avahi-daemon
      umount -l /sys && mount -t sysfs "$h-sys" /sys          # shows only this host s interfaces
      mount --bind "$d/machine-id" /etc/machine-id
      [ ! -e /etc/resolv.conf ] || mount --bind "$d/resolv.conf" /etc/resolv.conf
      [ ! -e /etc/hosts ] || mount --bind "$d/hosts" /etc/hosts
      [ ! -e /var/lib/dbus/machine-id ] || mount --bind "$d/machine-id" /var/lib/dbus/machine-id
      [ ! -d /etc/avahi/services ] || mount --bind "$d/services" /etc/avahi/services
      # Drop this namespace s copies of the namespace handles (state dir and
      # /run/netns) so hosts do not pin each other; the directories stay visible.
      umount -l "$state" 2>/dev/null || true
      umount -l /run/netns 2>/dev/null || true
    ' sh "$h" "$d" "$STATE"
}

start_daemons() {
  local h=$1 d=$STATE/$1
  # (9<&- : the daemons must not inherit the up/down lock)
  in_host "$h" dbus-daemon --config-file="$d/dbus-system.conf" --fork --nosyslog --print-pid=1 \
    </dev/null >"$d/dbus.pid" 2>"$d/dbus.log" 9<&- || { cat "$d/dbus.log" >&2; die "$h: dbus-daemon failed"; }
  wait_for "$WAIT_S" in_host "$h" test -S /run/dbus/system_bus_socket || die "$h: no system bus socket"
  start_avahi "$h"
}

start_avahi() {
  local h=$1 d=$STATE/$1 pid
  # Foreground avahi-daemon, detached; nsenter execs it, so $! is its PID.
  setsid nsenter --net="/run/netns/$h" --mount="$d/mnt" --uts="$d/uts" -- \
    env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket \
    avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$d/avahi-daemon.conf" \
    </dev/null >>"$d/avahi.log" 2>&1 9<&- &
  pid=$!
  echo "$pid" > "$d/avahi.pid"
  if ! wait_for "$WAIT_S" avahi_running "$h"; then
    cat "$d/avahi.log" >&2; die "$h: avahi-daemon did not reach RUNNING within ${WAIT_S}s"
  fi
  # avahi's own pid file (inside the host's /run) is authoritative.
  pid=$(in_host "$h" cat /run/avahi-daemon/pid 2>/dev/null || echo "$pid")
  echo "$pid" > "$d/avahi.pid"
}

gone() {  # PID $1 has ended (a zombie that PID 1 has not reaped yet counts as ended)
  local st
  st=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 0
  [ -z "$st" ] || [ "$st" = Z ] || [ "$st" = X ]
}

avahi_pid() {  # the host's avahi-daemon PID, only if that process really is inside the host
  local h=$1 p
  p=$(cat "$STATE/$h/avahi.pid" 2>/dev/null) || return 1
  [ -n "$p" ] && [ -e "/proc/$p" ] && [ "/proc/$p/ns/net" -ef "/run/netns/$h" ] || return 1
  echo "$p"
}

cmd_avahi() {  # avahi HOST stop|start: a daemon that goes away and comes back
  need_root
  [ $# -eq 2 ] || die "usage: testhosts.sh avahi HOST stop|start"
  local h p
  h=$(hostarg "$1")
  [ -e "/run/netns/$h" ] && mountpoint -q "$STATE/$h/mnt" || die "$h is not up (run: testhosts.sh up)"
  case "$2" in
    stop)
      if p=$(avahi_pid "$h"); then
        kill -TERM "$p" 2>/dev/null || true     # a clean exit: goodbyes go out, the bus name goes
        wait_for "$WAIT_S" gone "$p" || { kill -KILL "$p" 2>/dev/null || true; }
        wait_for "$WAIT_S" gone "$p" || die "$h: avahi-daemon $p did not end"
      fi
      : > "$STATE/$h/avahi.pid"
      log "$h: avahi-daemon stopped" ;;
    start)
      if avahi_pid "$h" >/dev/null && avahi_running "$h"; then log "$h: avahi-daemon already running"; return 0; fi
      start_avahi "$h"
      log "$h: avahi-daemon started" ;;
    *) die "usage: testhosts.sh avahi HOST stop|start" ;;
  esac
}

safety_checks() {
  local h out t
  for h in "${HOSTS[@]}"; do
    out=$(ip -n "$h" -4 route show default; ip -n "$h" -6 route show default)
    [ -z "$out" ] || die "$h has a default route: $out"
    out=$(ip -n "$h" -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
    [ "$out" = "lo $(ifname "$h") " ] || die "$h has unexpected interfaces: $out"
    # `ip route get` only asks the kernel; it sends nothing.
    for t in $(ip -4 route show default | awk '{print $3}') 1.1.1.1; do
      if ip -n "$h" route get "$t" >/dev/null 2>&1; then die "$h has a route to $t"; fi
    done
  done
}

config_matches() {  # the running hosts were built with the current settings
  local want=no; [ "$IPV6" = 1 ] && want=yes
  grep -qx "use-ipv6=$want" "$STATE/${PREFIX}-a/avahi-daemon.conf" 2>/dev/null &&
    [ "$(ipaddr "${PREFIX}-a")" = "$(ip -n "${PREFIX}-a" -4 -o addr show dev veth-a 2>/dev/null | awk '{print $4}' | cut -d/ -f1)" ]
}

LOCKED=
lock() {  # serialise up/down; the lock is on this script file, so nothing is left behind
  [ -z "$LOCKED" ] || return 0
  exec 9<"$SELF"
  if ! flock -w 30 9; then
    [ "${1:-}" = force ] || die "another testhosts up/down is still running"
    echo "testhosts: warning: lock busy for 30 s, tearing down anyway" >&2
  fi
  LOCKED=1
}

cmd_up() {
  need_root; need_tools; lock
  if healthy && config_matches; then log "already up"; cmd_info; return 0; fi
  # Anything half-built from an earlier run goes first.
  TWO_HOSTS_QUIET=1 cmd_down || true
  ip -4 -o addr show | grep -q " inet $NET\." && die "root namespace already uses $NET.0/24; set TWO_HOSTS_SUBNET"
  trap 'echo "testhosts: up failed, cleaning up" >&2; TWO_HOSTS_QUIET=1 cmd_down || true' EXIT

  mkdir -p "$STATE"
  [ -d /run/netns ] && mountpoint -q /run/netns || touch "$STATE/.made-run-netns"
  [ -d /run/avahi-daemon ] || { mkdir -p /run/avahi-daemon; touch "$STATE/.made-run-avahi-daemon"; }
  [ -d /run/dbus ] || { mkdir -p /run/dbus; touch "$STATE/.made-run-dbus"; }
  [ -e /run/mount ] || touch "$STATE/.made-run-mount"     # libmount creates it on first use
  # Persistent namespace handles need a mount with private propagation.
  mountpoint -q "$STATE" || mount --bind "$STATE" "$STATE"
  mount --make-private "$STATE"

  local h
  for h in "${HOSTS[@]}"; do ip netns add "$h"; mkdir -p "$STATE/$h"; done
  # The veth pair is created straight inside the two namespaces: the root
  # namespace never holds either end.
  ip link add veth-a netns "${PREFIX}-a" type veth peer name veth-b netns "${PREFIX}-b"
  for h in "${HOSTS[@]}"; do
    ip -n "$h" link set lo up
    ip -n "$h" addr add "$(ipaddr "$h")/24" dev "$(ifname "$h")"
    ip -n "$h" link set "$(ifname "$h")" up
  done
  for h in "${HOSTS[@]}"; do wait_for "$WAIT_S" link_up "$h" || die "$h: link did not come up"; done
  safety_checks
  for h in "${HOSTS[@]}"; do write_configs "$h"; make_host_ns "$h"; done
  for h in "${HOSTS[@]}"; do start_daemons "$h"; done
  trap - EXIT
  log "up"
  cmd_info
}

cmd_info() {
  local h
  for h in "${HOSTS[@]}"; do
    echo "$h $(ipaddr "$h") $(ifname "$h") DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket (inside) or unix:path=$STATE/$h/system_bus_socket (anywhere)"
  done
}

kill_pids() {  # kill_pids SIGNAL PID... (only PIDs already proven to be inside our namespaces)
  local sig=$1; shift
  [ $# -gt 0 ] && kill "-$sig" "$@" 2>/dev/null || true
}

cmd_down() {
  need_root; lock force
  local h d p pids i daemons made_mount
  for h in "${HOSTS[@]}"; do
    d=$STATE/$h
    # Test programs first (they may withdraw their services), then
    # avahi-daemon (sends mDNS goodbyes) and the bus, then whatever is left.
    daemons=" "
    for p in "$d/avahi.pid" "$d/dbus.pid"; do if [ -s "$p" ]; then daemons+="$(cat "$p") "; fi; done
    kill_pids TERM $(host_pids_except "$h" "$daemons")
    for i in $(seq 30); do [ -z "$(host_pids_except "$h" "$daemons")" ] && break; sleep 0.1; done
    pids=$(host_pids "$h"); kill_pids TERM $pids
    for i in $(seq 30); do [ -z "$(host_pids "$h")" ] && break; sleep 0.1; done
    pids=$(host_pids "$h"); kill_pids KILL $pids
    for i in $(seq 20); do [ -z "$(host_pids "$h")" ] && break; sleep 0.1; done
    [ -z "$(host_pids "$h")" ] || echo "testhosts: warning: processes left in $h: $(host_pids "$h" | tr '\n' ' ')" >&2
    if [ -n "${TWO_HOSTS_KEEP_LOGS:-}" ] && [ -d "$d" ]; then
      mkdir -p "$TWO_HOSTS_KEEP_LOGS/$h"; cp -f "$d"/*.log "$d"/*.conf "$TWO_HOSTS_KEEP_LOGS/$h/" 2>/dev/null || true
    fi
    for p in "$d/mnt" "$d/uts"; do
      if mountpoint -q "$p" 2>/dev/null; then umount "$p" || umount -l "$p" || true; fi
    done
    if [ -e "/run/netns/$h" ]; then ip netns del "$h" || true; fi
  done
  if [ -d "$STATE" ]; then
    if [ -e "$STATE/.made-run-avahi-daemon" ]; then rmdir /run/avahi-daemon 2>/dev/null || true; fi
    if [ -e "$STATE/.made-run-dbus" ]; then rmdir /run/dbus 2>/dev/null || true; fi
    made_mount=; [ -e "$STATE/.made-run-mount" ] && made_mount=1
    if [ -e "$STATE/.made-run-netns" ] && [ -z "$(ls -A /run/netns 2>/dev/null)" ]; then
      umount /run/netns 2>/dev/null || true; rmdir /run/netns 2>/dev/null || true
    fi
    for i in 1 2 3; do mountpoint -q "$STATE" && umount "$STATE" || break; done
    rm -rf "$STATE"
    if [ -n "$made_mount" ]; then rmdir /run/mount 2>/dev/null || true; fi   # only if empty
  fi
  log "down"
  return 0
}

cmd_status() {
  need_root
  if healthy; then cmd_info; echo "testhosts: up"; else echo "testhosts: down or unhealthy"; return 1; fi
}

cmd_exec() {
  need_root
  [ $# -ge 2 ] || die "usage: testhosts.sh exec HOST CMD..."
  local h d wd
  h=$(hostarg "$1"); shift; d=$STATE/$h
  [ -e "/run/netns/$h" ] && mountpoint -q "$d/mnt" || die "$h is not up (run: testhosts.sh up)"
  wd=$PWD; [ -d "$wd" ] || wd=/
  local envs=(DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
              TWO_HOSTS_HOST="$h" TWO_HOSTS_ADDR="$(ipaddr "$h")"
              TWO_HOSTS_PEER="$(peer "$h")" TWO_HOSTS_PEER_ADDR="$(ipaddr "$(peer "$h")")")
  if [ -z "${TWO_HOSTS_KEEP_HOME:-}" ]; then
    # Separate machines have separate home directories: per-host HOME/XDG dirs.
    mkdir -p "$d/home/.config" "$d/home/.local/share" "$d/home/.local/state" "$d/home/.cache" "$d/home/run"
    chmod 700 "$d/home/run"
    envs+=(HOME="$d/home" XDG_CONFIG_HOME="$d/home/.config" XDG_DATA_HOME="$d/home/.local/share"
           XDG_STATE_HOME="$d/home/.local/state" XDG_CACHE_HOME="$d/home/.cache" XDG_RUNTIME_DIR="$d/home/run")
  fi
  exec nsenter --net="/run/netns/$h" --mount="$d/mnt" --uts="$d/uts" --wd="$wd" -- \
    env -u DBUS_SESSION_BUS_ADDRESS "${envs[@]}" "$@"
}

# Self-test, both directions: publish on one host, browse+resolve on the other
# (address and TXT checked), TCP to the resolved address, then withdrawal seen.
cmd_selftest() {
  need_root
  healthy || die "not up (run: testhosts.sh up)"
  local type=_netlab-check._tcp pub br name id port line addr rport reply i spid ppid gone fail=0
  command -v python3 >/dev/null || die "selftest needs python3"
  ppid=; spid=
  trap '[ -z "$ppid" ] || kill "$ppid" 2>/dev/null; [ -z "$spid" ] || kill "$spid" 2>/dev/null' EXIT
  for pub in "${HOSTS[@]}"; do
    br=$(peer "$pub"); name="check $pub $$"; id="id=$pub-$$"; port=$(( 20000 + RANDOM % 20000 ))
    TWO_HOSTS_KEEP_HOME=1 bash "$SELF" exec "$pub" python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(1); s.settimeout(15)
c, a = s.accept(); c.sendall(("hello from %s\n" % socket.gethostname()).encode()); c.close()
' "$port" </dev/null >/dev/null 2>&1 & spid=$!
    TWO_HOSTS_KEEP_HOME=1 bash "$SELF" exec "$pub" avahi-publish-service "$name" "$type" "$port" "$id" \
      </dev/null >/dev/null 2>&1 & ppid=$!
    line=
    for i in $(seq 40); do   # <= ~10 s
      line=$(TWO_HOSTS_KEEP_HOME=1 bash "$SELF" exec "$br" timeout 5 avahi-browse -rpt "$type" 2>/dev/null |
             grep -F "=;" | grep -F ";${name// /\\032};" | head -1) || true
      [ -n "$line" ] && break; sleep 0.25
    done
    if [ -z "$line" ]; then
      echo "FAIL $pub -> $br: service not seen within 10 s"; fail=1
      kill "$ppid" "$spid" 2>/dev/null || true; wait "$ppid" "$spid" 2>/dev/null || true; ppid= spid=
      continue
    fi
    addr=$(echo "$line" | cut -d';' -f8); rport=$(echo "$line" | cut -d';' -f9)
    echo "ok   $br sees '$name' at $addr:$rport $(echo "$line" | cut -d';' -f10)"
    [ "$addr" = "$(ipaddr "$pub")" ] && [ "$rport" = "$port" ] && echo "$line" | grep -qF "\"$id\"" ||
      { echo "FAIL $pub -> $br: wrong address/port/TXT: $line"; fail=1; }
    reply=$(TWO_HOSTS_KEEP_HOME=1 bash "$SELF" exec "$br" timeout 5 bash -c \
      'exec 3<>"/dev/tcp/$1/$2" && head -1 <&3' sh "$addr" "$rport" 2>&1) || true
    if [ "$reply" = "hello from $pub" ]; then echo "ok   TCP $br -> $addr:$rport: $reply"
    else echo "FAIL TCP $br -> $addr:$rport: '$reply'"; fail=1; fi
    kill "$ppid" 2>/dev/null || true; wait "$ppid" 2>/dev/null || true; ppid=
    gone=
    for i in $(seq 40); do
      TWO_HOSTS_KEEP_HOME=1 bash "$SELF" exec "$br" timeout 5 avahi-browse -rpt "$type" 2>/dev/null |
        grep -qF ";${name// /\\032};" || { gone=1; break; }
      sleep 0.25
    done
    if [ -n "$gone" ]; then echo "ok   $br sees the withdrawal"; else echo "FAIL $br still lists '$name' 10 s after withdrawal"; fail=1; fi
    kill "$spid" 2>/dev/null || true; wait "$spid" 2>/dev/null || true; spid=
  done
  trap - EXIT
  [ "$fail" = 0 ] && echo "selftest: PASS" || { echo "selftest: FAIL"; return 1; }
}

case "${1:-}" in
  up)     shift; cmd_up "$@" ;;
  down)   shift; cmd_down "$@" ;;
  exec)   shift; cmd_exec "$@" ;;
  status) shift; cmd_status "$@" ;;
  selftest) shift; cmd_selftest "$@" ;;
  addr)   shift; h=$(hostarg "${1:-}"); ipaddr "$h" ;;
  avahi)  shift; cmd_avahi "$@" ;;
  *) sed -n '2,11p' "$SELF" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# in-testhosts.sh CMD...: brings the two test hosts up (scripts/testhosts.sh), runs CMD in the root
# namespace with TW_TESTHOSTS (the lab script) and TWO_HOSTS_PREFIX exported, so that CMD can run
# `bash "$TW_TESTHOSTS" exec a PROG...`, and takes the hosts down again when CMD ends.
# Tests that use it carry the ctest property RESOURCE_LOCK testhosts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lab=$(readlink -f "$here/../../scripts/testhosts.sh")
[ -f "$lab" ] || { echo "in-testhosts: no $lab" >&2; exit 1; }
[ $# -ge 1 ] || { echo "usage: in-testhosts.sh CMD..." >&2; exit 2; }

# One lab per build folder: a CI run and a developer's run (or two build folders) never share,
# and so never tear down, each other's hosts. ctest's RESOURCE_LOCK serialises within one run.
if [ -z "${TWO_HOSTS_PREFIX:-}" ]; then
  key=${TW_BINARY_DIR:-$PWD}
  TWO_HOSTS_PREFIX=tw$(printf '%s' "$key" | md5sum | cut -c1-6)
fi
export TWO_HOSTS_PREFIX TW_TESTHOSTS=$lab

child=
down() {
  [ -z "$child" ] || kill "$child" 2>/dev/null || true
  TWO_HOSTS_QUIET=1 bash "$lab" down || true
}
trap down EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
bash "$lab" up >/dev/null
# In the background so that a TERM (a ctest timeout) takes the hosts down at once.
rc=0
"$@" &
child=$!
wait "$child" || rc=$?
child=
exit "$rc"

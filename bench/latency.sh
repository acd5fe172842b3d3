#!/usr/bin/env bash
# latency.sh [BUILD_DIR] [latency_bench options]: the end-to-end latency benchmark between the two
# test hosts (Twinhollow, the floors and Barrier). Builds what it needs in BUILD_DIR (an optimised
# build, build-bench by default), installs Barrier with apt-get when it is missing, and writes
# bench/results/latency.{md,png} and latency-samples.csv. Needs root (network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then build=$1; shift; fi
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null 2>&1; then exec sudo -E bash "$0" "$build" "$@"; fi
  echo "latency: the two test hosts need root (network namespaces)" >&2; exit 1
fi
if ! command -v barriers >/dev/null 2>&1; then
  # Keep the package's scripts from starting services on this machine while installing.
  added=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d; added=1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends barrier || true
  [ "$added" = 1 ] && rm -f /usr/sbin/policy-rc.d
fi
barrier=()
command -v barriers >/dev/null 2>&1 || { echo "latency: Barrier is not installed; measuring without it" >&2; barrier=(--no-barrier); }
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWINHOLLOW_WERROR=ON >/dev/null
cmake --build "$build" --target latency_bench latency_relay twinhollow twinhollowctl \
  tw_wayland_testclient
export TWO_HOSTS_PREFIX=${TWO_HOSTS_PREFIX:-twbench}
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$(mktemp -d /tmp/tw-bench-cache.XXXXXX)}
# What is measured, taken before the run rewrites bench/results.
commit="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
git diff --quiet HEAD -- . ':!bench/results' 2>/dev/null || commit="$commit with local changes"
# perf samples both programs during the first flood when the machine allows it.
profile=()
profileDir=$(mktemp -d /tmp/tw-bench-profile.XXXXXX)
if command -v perf >/dev/null 2>&1 && perf record -q -e cpu-clock -o "$profileDir/probe.data" true >/dev/null 2>&1; then
  profile=(--profile "$profileDir")
fi
loadBefore=$(uptime)
bash tests/tools/in-testhosts.sh "$build/bench/latency_bench" --out bench/results "${barrier[@]}" "${profile[@]}" "$@"
loadAfter=$(uptime)

# Every run keeps its own table, dated, with the machine's load; the README shows the latest.
stamp=$(date -u +%Y%m%dT%H%M%SZ)
run=bench/results/runs/latency-$stamp.md
mkdir -p bench/results/runs
{
  echo "### Run of $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
  echo
  echo "Commit $commit, $(nproc) CPUs, options: ${*:-none}."
  echo "Load before: \`${loadBefore# }\`; after: \`${loadAfter# }\`."
  echo
  cat bench/results/latency.md
  # Where each side's time goes during the first flood, Twinhollow's and the relay's: perf's
  # cpu-clock samples of the whole process (all threads, user space and kernel), by library, then
  # Twinhollow's busiest functions in user space.
  if ls "$profileDir"/perf-*.data >/dev/null 2>&1; then
    echo
    echo "Where the time goes at 1,000 motions a second (perf, cpu-clock samples of each process; % of that process's samples), by library:"
    echo
    echo "| library | Twinhollow A | Twinhollow B | relay A | relay B |"
    echo "|---|---|---|---|---|"
    for f in twinhollow-A twinhollow-B relay-A relay-B; do
      [ -f "$profileDir/perf-$f.data" ] || continue
      perf report -i "$profileDir/perf-$f.data" --stdio -q --sort dso 2>/dev/null |
        awk -v col="$f" 'NF >= 2 { sub(/%/, "", $1); print $2, col, $1 }'
    done | awk '{ seen[$1] = 1; v[$1 " " $2] = $3; sum[$1] += $3 }
      END { for (k in seen) { printf "%s", k
              n = split("twinhollow-A twinhollow-B relay-A relay-B", c, " ")
              for (i = 1; i <= n; i++) printf " %s", ((k " " c[i]) in v) ? v[k " " c[i]] : "-"
              printf " %.2f\n", sum[k] } }' |
      sort -k6,6gr | awk '$6 >= 1 { printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5 }'
    echo
    echo "Twinhollow's busiest functions in user space (% of that process's samples):"
    echo
    echo "| side | % | library | function |"
    echo "|---|---|---|---|"
    for side in A B; do
      [ -f "$profileDir/perf-twinhollow-$side.data" ] || continue
      perf report -i "$profileDir/perf-twinhollow-$side.data" --stdio -q --sort dso,sym 2>/dev/null |
        awk -v side="$side" 'NF >= 4 && $3 == "[.]" && n < 10 { pct = $1; dso = $2; $1 = $2 = $3 = "";
          sub(/^ +/, ""); gsub(/\|/, "\\|"); printf "| %s | %s | %s | `%s` |\n", side, pct, dso, $0; n++ }'
    done
  fi
  # One event's time between each side's system calls, the program's and the relay's, from a
  # traced round of one event at a time.
  if ls "$profileDir"/syscalls-*.data >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1; then
    echo
    echo "Where one event's time goes on each side, one event at a time (medians; a traced round, not in the figures above; the time inside the write includes handing the bytes to the other end):"
    echo
    python3 bench/syscall_gaps.py "$profileDir"
  fi
  # The same, across the five processes on the path: each one's wait from being woken to
  # running, and its time from running to waking the next.
  if ls "$profileDir"/sched-*.data >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1; then
    echo
    echo "Where one event's time goes along its path, one event at a time (medians; a traced round of wake-ups and switches on the whole machine, not in the figures above):"
    echo
    python3 bench/wakeup_chain.py "$profileDir"
  fi
} > "$run"
rm -rf "$profileDir"
begin='<!-- latest latency run: written by latency.sh -->'
end='<!-- end of latest latency run -->'
if grep -qF "$begin" bench/README.md && grep -qF "$end" bench/README.md; then
  awk -v begin="$begin" -v end="$end" -v run="$run" '
    $0 == begin { print; print ""; print "From `" substr(run, 7) "`:"; print "";
                  while ((getline line < run) > 0) print line; print ""; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' bench/README.md > bench/README.md.new
  mv bench/README.md.new bench/README.md
fi
echo "latency: $run"

#!/usr/bin/env bash
# run-fuzzer.sh FUZZER CORPUS SECONDS [MAX_LEN]: runs one libFuzzer target on a scratch copy of
# its seed corpus, with inputs up to MAX_LEN bytes if given. Fails on any crash, leak or
# sanitizer report; exits 77 (skipped) without a fuzz build.
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3 maxlen=${4:-}
if [ ! -x "$fuzzer" ]; then
  echo "SKIP: $fuzzer is not built; run scripts/build-fuzz.sh build-fuzz first"
  exit 77
fi
scratch=$(mktemp -d /tmp/tw-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/corpus" "$scratch/artifacts"
if [ -d "$corpus" ]; then cp -r "$corpus"/. "$scratch/corpus"/; fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
lengths=()
[ -z "$maxlen" ] || lengths=(-max_len="$maxlen" -len_control=0)
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "${lengths[@]}" \
  -artifact_prefix="$scratch/artifacts/" "$scratch/corpus" >"$scratch/log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$scratch/log"; then
  # The report itself, not the statistics that follow it.
  grep -m1 -B2 -A60 -E 'ERROR:|runtime error:|==[0-9]+==|deadly signal' "$scratch/log" || tail -n 60 "$scratch/log"
  echo "FAIL: $(basename "$fuzzer") found a problem (exit $status); inputs kept in $PWD/fuzz-artifacts"
  mkdir -p fuzz-artifacts
  for a in "$scratch"/artifacts/*; do
    [ -e "$a" ] || continue
    cp "$a" fuzz-artifacts/
    echo "input $(basename "$a"): $(head -c 400 "$a" | od -An -c | head -n 8)"
  done
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/log" || true
echo "PASS: $(basename "$fuzzer") ran ${seconds}s without findings"

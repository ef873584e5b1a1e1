#!/usr/bin/env bash
# bench/logcat_bench.sh [rounds] [bytes]: `ccm explain --log` on a device log of BYTES bytes
# (default 10,000,000) in logcat's threadtime form, other apps' lines and the library's calls
# mixed, against `grep TRELAgent_JNI` printing the library's lines of the same file: the least any
# reader of the log does. Both write to a file (grep stops at its first match when it writes to
# /dev/null), both are timed as whole processes from the same warm page cache, in ROUNDS rounds
# (default 21) that alternate which goes first; the medians and their ratio are printed.
# Builds the release-bench preset; installs the Debian packages the build needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ensure_bench_packages

rounds=${1:-21}
bytes=${2:-10000000}
cmake --preset release-bench >/dev/null
cmake --build --preset release-bench -j "$trel_jobs" --target ccm trel_logcat_capture >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/release-bench/bench/trel_logcat_capture "$work/device.log" "$bytes"
ccm=build/release-bench/ccm/ccm

# nanoseconds COMMAND...: the wall time of one run, in nanoseconds.
nanoseconds() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $((end - start))
}
run_ccm() { "$ccm" explain --log "$work/device.log" >"$work/ccm.out" 2>"$work/ccm.err"; }
run_grep() { grep TRELAgent_JNI "$work/device.log" >"$work/grep.out"; }

run_ccm
run_grep  # warm the page cache and check both read the file
calls=$(grep -c "JNI, LCCM end" "$work/grep.out")
echo "log: $(stat -c %s "$work/device.log") bytes, $(wc -l <"$work/device.log") lines," \
  "$(wc -l <"$work/grep.out") of the library's, $calls calls"
sed 's/^/ccm: /;s/^ccm: ccm: /ccm: /' "$work/ccm.err"

ccm_times=()
grep_times=()
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then
    ccm_times+=("$(nanoseconds run_ccm)")
    grep_times+=("$(nanoseconds run_grep)")
  else
    grep_times+=("$(nanoseconds run_grep)")
    ccm_times+=("$(nanoseconds run_ccm)")
  fi
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ccm_median=$(median "${ccm_times[@]}")
grep_median=$(median "${grep_times[@]}")
awk -v c="$ccm_median" -v g="$grep_median" -v b="$(stat -c %s "$work/device.log")" -v r="$rounds" 'BEGIN {
  printf "%d rounds, medians:\n", r
  printf "  ccm explain --log     %8.1f ms  %7.0f MB/s\n", c / 1e6, b / c * 1e3
  printf "  grep TRELAgent_JNI    %8.1f ms  %7.0f MB/s\n", g / 1e6, b / g * 1e3
  printf "  ratio ccm / grep      %8.2f\n", c / g
}'

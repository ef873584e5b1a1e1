#!/usr/bin/env bash
# tools/fuzz.sh: builds the fuzz preset and runs every fuzz target it declares (the list CMake
# writes to build/fuzz/fuzz_targets.txt; see cmake/TrelFuzz.cmake).
#
#   bash tools/fuzz.sh [--seconds N] [--jobs N] [--no-build] [TARGET...]
#
# For each target (all, or those named), up to --jobs at a time (default: TREL_JOBS, or one per
# core); the build uses as many jobs:
# 1. every input kept in fuzz/regressions/TARGET/ is run once and must pass;
# 2. the target runs for --seconds (default 30) from its seeds (fuzz/corpus/TARGET) and the corpus
#    of earlier runs (build/fuzz-runs/TARGET/corpus, kept between runs, where new inputs go), with
#    its dictionary (fuzz/TARGET.dict) when it has one.
# A crash, a sanitizer report, a broken property, a leak, a timeout (10 s for one input) or more
# than 2 GiB of memory fails the run: the input is kept as build/fuzz-runs/TARGET/crash-* (leak-,
# timeout-, oom-) and the end of the log is printed. At the end every target's executions and
# executions per second are printed; the run fails when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
jobs=${TREL_JOBS:-$(nproc)}
build=1
selected=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) selected+=("$1"); shift ;;
  esac
done

list=build/fuzz/fuzz_targets.txt
# require_list: the list CMake writes when it configures the fuzz preset must be there, and name
# at least one target.
require_list() {
  [ -s "$list" ] && return
  echo "fuzz.sh: $list is missing or empty (configure the fuzz preset)" >&2
  exit 2
}
if [ "$build" -eq 1 ]; then
  # Only the fuzz targets: the preset's tests and tools are not needed here.
  echo "== fuzz: building the fuzz targets of the fuzz preset"
  cmake --preset fuzz > /dev/null
  require_list
  mapfile -t declared < <(cut -d' ' -f1 "$list")
  cmake --build --preset fuzz -j "$jobs" --target "${declared[@]}"
fi
require_list

runs=build/fuzz-runs
mkdir -p "$runs"

# run_target NAME PATH: regressions, then the timed run; leaves OK or FAILED in its status file.
run_target() {
  local name=$1 path=$2 dir=$runs/$1
  mkdir -p "$dir/corpus"
  rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir/status"
  local -a common=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/")

  local -a kept=()
  if [ -d "fuzz/regressions/$name" ]; then
    mapfile -t kept < <(find "fuzz/regressions/$name" -type f ! -name '*.md' | sort)
  fi
  if [ ${#kept[@]} -gt 0 ] && ! "$path" "${common[@]}" "${kept[@]}" > "$dir/regressions.log" 2>&1; then
    echo "FAILED regressions" > "$dir/status"
    return
  fi

  local -a args=("${common[@]}" -max_total_time="$seconds" -print_final_stats=1)
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  local -a corpora=("$dir/corpus")
  [ -d "fuzz/corpus/$name" ] && corpora+=("fuzz/corpus/$name")
  if "$path" "${args[@]}" "${corpora[@]}" > "$dir/log.txt" 2>&1; then
    echo OK > "$dir/status"
  else
    echo FAILED > "$dir/status"
  fi
}

names=()
paths=()
while read -r name path; do
  if [ ${#selected[@]} -gt 0 ] && ! printf '%s\n' "${selected[@]}" | grep -qx "$name"; then
    continue
  fi
  names+=("$name")
  paths+=("$path")
done < "$list"
[ ${#names[@]} -gt 0 ] || { echo "fuzz.sh: no such fuzz target: ${selected[*]}" >&2; exit 2; }

echo "== fuzz: ${#names[@]} targets, ${seconds} s each, ${jobs} at a time"
for i in "${!names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "${names[$i]}" "${paths[$i]}" &
done
wait

failed=0
for name in "${names[@]}"; do
  dir=$runs/$name
  status=$(cat "$dir/status" 2>/dev/null || echo "FAILED (no status)")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" 2>/dev/null || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log.txt" 2>/dev/null || true)
  printf '%-24s %-8s %12s executions %8s per second\n' "$name" "${status%% *}" "${executions:--}" \
         "${rate:--}"
  if [ "$status" != OK ]; then
    failed=1
    if [ "$status" = "FAILED regressions" ]; then
      echo "--- $name: a kept regression input fails again ($dir/regressions.log):"
      tail -n 40 "$dir/regressions.log"
    else
      echo "--- $name: $(ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null \
                        | tr '\n' ' ')($dir/log.txt):"
      tail -n 40 "$dir/log.txt"
    fi
  fi
done
exit $failed

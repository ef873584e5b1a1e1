#!/usr/bin/env bash
# bench/callgrind.sh [input...]
#   The instructions one call of the package pipeline executes, counted by callgrind: the
#   release-bench pipeline benchmark (trel::processPackage on the benchmark inputs) runs twice per
#   input under valgrind --tool=callgrind, for 200 and for 600 iterations (TREL_BENCH_ITERATIONS);
#   the difference of the instructions divided by the difference of the calls drops what happens
#   once (the build of the inputs, the first call, the table at the end). Two figures per input:
#   - library: the instructions of the library's own functions (every function the trelagent_core
#     objects define), which do not depend on where the harness's buffers lie;
#   - whole call: everything processPackage runs, libc's copies and allocations and libcrypto's
#     wipe included, whose paths can move with the buffers' addresses.
#   Inputs: typical, largest, 1000small (all three by default). TREL_CALLGRIND_KEEP=DIR keeps the
#   callgrind files there (callgrind_annotate reads them, function by function). Needs valgrind;
#   installs the Debian packages the build needs when they are missing. Runs in seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ensure_bench_packages
ensure_packages valgrind >&2

inputs=("$@")
[ ${#inputs[@]} -gt 0 ] || inputs=(typical largest 1000small)

cmake --preset release-bench >/dev/null
cmake --build --preset release-bench -j "$trel_jobs" --target trel_pipeline_bench >/dev/null
build=build/release-bench
bench=$build/bench/trel_pipeline_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The library's own functions: the code symbols the core's objects define, by mangled name.
find "$build/CMakeFiles/trelagent_core.dir" -name '*.o' -print0 |
  xargs -0 nm --defined-only --format=posix |
  awk '$2 ~ /^[tTwW]$/ { print $1 }' | sort -u >"$work/own"
[ -s "$work/own" ] || { echo "no objects of trelagent_core under $build" >&2; exit 1; }

# count FILE: prints "library-instructions whole-call-instructions calls" of one callgrind run.
# Uncompressed output (--compress-strings=no --compress-pos=no): "fn=NAME" opens a function,
# "NUMBER COST" is a cost line, and the cost line after "calls=N ..." is the inclusive cost of
# that call, which belongs to the callee, not to the function it stands in.
count() {
  awk -v own="$work/own" '
    BEGIN { while ((getline name < own) > 0) mine[name] = 1 }
    /^fn=/ { fn = substr($0, 4); next }
    /^cfn=/ { cfn = substr($0, 5); next }
    /^calls=/ { split(substr($0, 7), c, " "); pending = c[1]; next }
    /^[0-9+-]/ {
      if (pending != "") {
        if (cfn ~ /^_ZN4trel14processPackage/ && !(fn in mine)) { calls += pending; whole += $2 }
        pending = ""
      } else if (fn in mine) {
        library += $2
      }
    }
    END { printf "%d %d %d\n", library, whole, calls }' "$1"
}

printf '%-10s %14s %14s %12s\n' input library whole-call calls
for input in "${inputs[@]}"; do
  for iterations in 200 600; do
    TREL_BENCH_ITERATIONS=$iterations valgrind --tool=callgrind --demangle=no \
      --compress-strings=no --compress-pos=no \
      --callgrind-out-file="$work/$input-$iterations.out" \
      "$bench" "--benchmark_filter=^pipeline/$input(/|\$)" \
      >/dev/null 2>"$work/$input-$iterations.log" ||
      { cat "$work/$input-$iterations.log" >&2; exit 1; }
  done
  [ -z "${TREL_CALLGRIND_KEEP:-}" ] || cp "$work/$input"-*.out "$TREL_CALLGRIND_KEEP/"
  read -r own1 whole1 calls1 < <(count "$work/$input-200.out")
  read -r own2 whole2 calls2 < <(count "$work/$input-600.out")
  if [ $((calls2 - calls1)) -ne 400 ]; then
    echo "$input: the two runs made $calls1 and $calls2 calls, not 400 apart" >&2
    exit 1
  fi
  awk -v i="$input" -v o1="$own1" -v o2="$own2" -v w1="$whole1" -v w2="$whole2" \
      -v c1="$calls1" -v c2="$calls2" \
      'BEGIN { n = c2 - c1; printf "%-10s %14.1f %14.1f %12d\n", i, (o2 - o1) / n, (w2 - w1) / n, n }'
done

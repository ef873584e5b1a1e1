#!/usr/bin/env bash
# bench/jvm_bench.sh [rounds] [warm-up ms] [batch ms]
#   Builds the release-bench preset and runs the JVM benchmark: handleCCM from Java on the three
#   inputs against its JNI floor (a String[1000] built from ready texts), in one JVM, with the
#   ratio and the heap allocations of one call. The benchmark's platform library is preloaded: it
#   takes the library's log lines without keeping them and counts allocations. With
#   TREL_BENCH_HOST_LOG=1 the host platform layer's recording log sink is used instead (and
#   allocations are not counted). Installs the Debian packages the build needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ensure_bench_packages

cmake --preset release-bench >/dev/null
cmake --build --preset release-bench -j "$trel_jobs" --target trelagent_bench_java >/dev/null

build=build/release-bench
preload=$PWD/$build/bench/libtrel_bench_platform.so
[ "${TREL_BENCH_HOST_LOG:-0}" = 1 ] && preload=""
LD_PRELOAD="$preload" java -Xms1g -Xmx1g -XX:+UseParallelGC \
  -Djava.library.path="$build:$build/bench" -cp "$build/bench/trelagent_bench.jar" \
  com.trel.android.agent.bench.HandleCcmBench "$@"

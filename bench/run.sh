#!/usr/bin/env bash
# bench/run.sh hex|pipeline|map|logcat [benchmark options]
#   Builds the release-bench preset and runs one C++ benchmark:
#   hex       command texts in bytes per second (SIMD, table, formatted print)
#   pipeline  the whole handleCCM pipeline without JNI against its hex floor, with the ratio
#             table, heap allocations and peak stack use at the end
#   map       the map's hex view of the largest package scrolled in headless Chromium: each
#             frame's time ([--page FILE] [--rows N]; needs Debian's chromium)
#   logcat    ccm explain --log on a 10 MB threadtime log against grep (bench/logcat_bench.sh;
#             its options: [rounds] [bytes])
#   Installs the Debian packages the build needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ensure_bench_packages

case "${1:-}" in
  logcat) shift; exec bash bench/logcat_bench.sh "$@" ;;
  hex) target=trel_bench ;;
  pipeline) target=trel_pipeline_bench ;;
  map) target=trel_map_scroll_bench; ensure_packages chromium >&2 ;;
  *) echo "usage: bench/run.sh hex|pipeline|map|logcat [benchmark options]" >&2; exit 2 ;;
esac
shift

cmake --preset release-bench >/dev/null
cmake --build --preset release-bench -j "$trel_jobs" --target "$target" >/dev/null
"build/release-bench/bench/$target" "$@"

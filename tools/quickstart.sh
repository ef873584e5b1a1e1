#!/usr/bin/env bash
# tools/quickstart.sh: the main job on a fresh machine. Installs whatever is missing (the same
# package list as tools/test.sh), builds the ccm tool with the default preset when it is not
# built yet or out of date, then shows what a device does with a shipped sample package:
# `ccm inspect` (the package as a tree, its access list, its commands) and `ccm decode` (the
# library's own run: its log lines on stderr, the commands on stdout).
#
#   bash tools/quickstart.sh [--jobs N]
#
# The build uses --jobs, or TREL_JOBS, or every core (tools/packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) export TREL_JOBS=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "quickstart.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=tools/packages.sh
source tools/packages.sh

bash tools/test.sh --install-only
mkdir -p build
if [ ! -f build/default/build.ninja ]; then
  cmake --preset default >build/quickstart.log 2>&1 || { cat build/quickstart.log; exit 1; }
fi
cmake --build --preset default -j "$trel_jobs" --target ccm >build/quickstart.log 2>&1 ||
  { cat build/quickstart.log; exit 1; }

ccm=build/default/ccm/ccm
sample=(examples/access-list.bin --cplc-file examples/device.cplc)
echo "\$ ccm inspect ${sample[*]}"
"$ccm" inspect "${sample[@]}"
echo
echo "\$ ccm decode ${sample[*]}"
"$ccm" decode "${sample[@]}"

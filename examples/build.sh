#!/usr/bin/env bash
# examples/build.sh [OUTDIR [CCM]]: builds the sample packages from their text files with the
# ccm tool. The checked-in .bin files are its output; a test rebuilds them and compares bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here}"
ccm="${2:-$here/../build/default/ccm/ccm}"
mkdir -p "$out"

# The device of device.cplc, and a second device of the same batch (serial number ...3E).
device=4790516747919352811010740A1B2C3D0042481210890005112033441203112233445566FFFFFFFFFFFF
other="${device/0A1B2C3D/0A1B2C3E}"
third="${device/0A1B2C3D/0A1B2C3F}"

"$ccm" build --out "$out/plain.bin" --commands "$here/plain.txt" --scenario 1 \
  --signature 5349474E41545552452D504C414345484F4C444552
"$ccm" build --out "$out/access-list.bin" --commands "$here/access-list.txt" --scenario 15 \
  --allow "$other" --allow "$device" --signature 5349474E41545552452D504C414345484F4C444552
"$ccm" build --out "$out/wrong-device.bin" --commands "$here/wrong-device.txt" --scenario 3 \
  --allow "$other" --allow "$third" --signature 5349474E41545552452D504C414345484F4C444552

#!/usr/bin/env bash
# examples_test.sh EXAMPLES CCM: rebuilds the samples with examples/build.sh into a scratch
# directory and compares each with the checked-in file, byte for byte.
set -euo pipefail
examples="$1"
ccm="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
bash "$examples/build.sh" "$scratch" "$ccm" >/dev/null
status=0
count=0
for built in "$scratch"/*.bin; do
  name="$(basename "$built")"
  count=$((count + 1))
  if ! cmp "$built" "$examples/$name"; then
    echo "examples/$name differs from what examples/build.sh makes"
    status=1
  fi
done
checked_in=$(find "$examples" -maxdepth 1 -name '*.bin' | wc -l)
if [ "$count" -ne "$checked_in" ] || [ "$count" -eq 0 ]; then
  echo "examples/build.sh makes $count packages; $checked_in are checked in"
  status=1
fi
exit $status

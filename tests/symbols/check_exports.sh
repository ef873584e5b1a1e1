#!/usr/bin/env bash
# check_exports.sh LIBRARY LISTDIR
#   Compares the dynamic symbol table of LIBRARY with the names listed in LISTDIR/*.txt (exports; CMakeLists.txt aside)
#   and LISTDIR/imports.list (names that must stay undefined, imported from the platform).
#   Fails when a name is exported that no list holds, when a listed name is missing, or when an
#   import is defined by the library itself or not imported at all.
# check_exports.sh --self-test LIBRARY LISTDIR
#   Proves the check bites: with one listed name removed, and with one fake name added, the check
#   must fail.
set -euo pipefail

expected_names() {
  local file
  for file in "$1"/*.txt; do
    [ "$(basename "$file")" = CMakeLists.txt ] || cat "$file"
  done | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u
}

check() {
  local library=$1 listdir=$2 status=0
  local actual expected undefined
  actual=$(nm -D --defined-only "$library" | awk 'NF == 3 { print $3 }' | sed 's/@.*//' | sort -u)
  expected=$(expected_names "$listdir")
  undefined=$(nm -D --undefined-only "$library" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)

  local extra missing
  extra=$(comm -23 <(printf '%s\n' "$actual") <(printf '%s\n' "$expected"))
  missing=$(comm -13 <(printf '%s\n' "$actual") <(printf '%s\n' "$expected"))
  if [ -n "$extra" ]; then
    echo "exported but not expected:"; printf '  %s\n' $extra; status=1
  fi
  if [ -n "$missing" ]; then
    echo "expected but not exported:"; printf '  %s\n' $missing; status=1
  fi
  if [ -f "$listdir/imports.list" ]; then
    local name
    for name in $(sed -e 's/#.*//' "$listdir/imports.list"); do
      if ! grep -qx "$name" <<<"$undefined"; then
        echo "not imported (must stay undefined): $name"; status=1
      fi
    done
  fi
  return $status
}

if [ "${1:-}" = "--self-test" ]; then
  library=$2 listdir=$3
  scratch=$(mktemp -d); trap 'rm -rf "$scratch"' EXIT
  expected_names "$listdir" > "$scratch/all"
  cp "$listdir/imports.list" "$scratch/" 2>/dev/null || true

  # One real export left off the lists: it must be reported as a leak.
  sed 1d "$scratch/all" > "$scratch/lists.txt"
  mkdir "$scratch/leak" && mv "$scratch/lists.txt" "$scratch/leak/"
  if check "$library" "$scratch/leak" > "$scratch/out" ; then
    echo "self-test: an unlisted export went unnoticed"; exit 1
  fi
  grep -q "exported but not expected" "$scratch/out" || { cat "$scratch/out"; exit 1; }

  # One name listed that the library lacks: it must be reported as missing.
  mkdir "$scratch/gap" && { cat "$scratch/all"; echo trel_no_such_export; } > "$scratch/gap/lists.txt"
  if check "$library" "$scratch/gap" > "$scratch/out"; then
    echo "self-test: a missing export went unnoticed"; exit 1
  fi
  grep -q "trel_no_such_export" "$scratch/out" || { cat "$scratch/out"; exit 1; }
  echo "self-test: both faults detected"
  exit 0
fi

check "$1" "$2"
echo "dynamic symbol table matches the lists"

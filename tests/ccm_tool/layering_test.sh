#!/bin/bash
# The tool's folders in the build: a file of a folder's target that includes a folder the target
# does not link does not build, and one that includes a folder it links does.
#
#   layering_test.sh COMPILER FLAGS_DIR CCM_DIR
#
# FLAGS_DIR holds FOLDER.flags for each folder of ccm/: the include options its target compiles
# with (one a line), written by the build. For every folder and every other folder, a file
# including one header of the other is compiled with the first folder's options. An include that
# climbs with .. ("../render/render.h", "input/../render/render.h") could reach any folder
# whatever the options, so no file of CCM_DIR may have one.
set -u
compiler=$1
flags_dir=$2
ccm_dir=$3

folders=(input model builder render card cli)
# What each folder's target links, and so may include: the design of ccm/CMakeLists.txt.
declare -A may_include=(
  [input]="input"
  [model]="input model"
  [builder]="input builder"
  [render]="input model render"
  [card]="input model card"
  [cli]="input model builder render card cli"
)
# One header of each folder.
declare -A header=(
  [input]=input/hex.h
  [model]=model/inspect_model.h
  [builder]=builder/package_builder.h
  [render]=render/render.h
  [card]=card/exchange.h
  [cli]=cli/commands.h
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# probe FROM TO: compiles a file of FROM that includes TO's header; writes "FROM TO STATUS" and
# keeps the compiler's messages in $work/FROM-TO.log.
probe() {
  local from=$1 to=$2
  local source=$work/$from-$to.cc
  printf '#include "%s"\n' "${header[$to]}" >"$source"
  local options=()
  mapfile -t options <"$flags_dir/$from.flags"
  if "$compiler" -std=c++20 -fsyntax-only "${options[@]}" "$source" >"$work/$from-$to.log" 2>&1; then
    echo "$from $to built" >"$work/$from-$to.result"
  else
    echo "$from $to failed" >"$work/$from-$to.result"
  fi
}

for from in "${folders[@]}"; do
  [[ -s $flags_dir/$from.flags ]] || { echo "no include options for $from in $flags_dir"; exit 1; }
  for to in "${folders[@]}"; do
    probe "$from" "$to" &
  done
  wait
done

failures=0
if climbing=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*/)?\.\./' "$ccm_dir"); then
  echo "FAIL: an include that climbs out of its folder past the include roots:"
  echo "$climbing"
  failures=$((failures + 1))
fi
for from in "${folders[@]}"; do
  for to in "${folders[@]}"; do
    read -r _ _ status <"$work/$from-$to.result"
    if [[ " ${may_include[$from]} " == *" $to "* ]]; then
      if [[ $status != built ]]; then
        echo "FAIL: $from/ may include ${header[$to]}, and it did not build:"
        cat "$work/$from-$to.log"
        failures=$((failures + 1))
      fi
    elif [[ $status == built ]]; then
      echo "FAIL: $from/ includes ${header[$to]}, a folder its target does not link, and it built"
      failures=$((failures + 1))
    elif ! grep -Eq "${header[$to]}('? file not found|: No such file or directory)" \
        "$work/$from-$to.log"; then
      # It must fail because the header is out of reach, not for another reason.
      echo "FAIL: $from/ including ${header[$to]} failed, but not for want of the header:"
      cat "$work/$from-$to.log"
      failures=$((failures + 1))
    fi
  done
  echo "$from/ may include: ${may_include[$from]}"
done
exit $((failures != 0))

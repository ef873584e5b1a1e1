#!/usr/bin/env bash
# install_test.sh STEP BUILD_DIR SCRATCH [C_COMPILER]: the steps of the install tests (ctest label
# "install"). The tree is installed into SCRATCH/staged, then moved to SCRATCH/prefix, so every
# step that follows also shows that an installed tree can be moved as a whole.
#   install     cmake --install into a fresh prefix, moved; no file holds the build or source
#               directory (outside the debug information of the programs, which names sources)
#   cmake       a consumer built with find_package(trelagent CONFIG REQUIRED) runs
#   pkg-config  the same consumer built with `pkg-config --cflags --libs trelagent` runs
#   ccm         the installed ccm runs, its man page renders, its bash completion completes
set -euo pipefail
step=$1 build=$(realpath -m "$2") scratch=$(realpath -m "$3") cc=${4:-cc}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
prefix=$scratch/prefix
# The libraries' directory under the prefix (lib/<multiarch>), as the build installs it.
libdir=$(sed -n 's/^TREL_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || { echo "FAIL: no TREL_INSTALL_LIBDIR in $build/CMakeCache.txt" >&2; exit 1; }
# SHA-256 of "abc" (the test vector of FIPS 180-2).
expected=BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD

fail() { echo "FAIL: $*" >&2; exit 1; }

check_output() {  # check_output WHAT PROGRAM
  local got
  got=$("$2") || fail "$1: the consumer exits $?"
  [ "$got" = "$expected" ] || fail "$1: the consumer printed '$got', not $expected"
  echo "$1: the consumer printed the digest of \"abc\""
}

case $step in
  install)
    rm -rf "$scratch"
    mkdir -p "$scratch"
    cmake --install "$build" --prefix "$scratch/staged" > "$scratch/install.log"
    mv "$scratch/staged" "$prefix"
    for file in "$libdir/jni/libtrelagent.so" "$libdir/jni/libtrel_host_platform.so" \
                include/trelagent.h include/trelagent_jni.h \
                "$libdir/cmake/trelagent/trelagentConfig.cmake" "$libdir/pkgconfig/trelagent.pc"; do
      [ -f "$prefix/$file" ] || fail "$file is not installed"
    done
    # Debug information names the sources, for a debugger; nothing else may hold a path of the
    # build.
    while IFS= read -r -d '' file; do
      content=$file
      if [ "$(head -c 4 "$file")" = $'\x7fELF' ]; then
        objcopy --strip-debug "$file" "$scratch/stripped"
        content=$scratch/stripped
      fi
      for dir in "$build" "$source_dir" "$scratch"; do
        ! grep -qF "$dir" "$content" || fail "${file#"$prefix"/} holds the path $dir"
      done
    done < <(find "$prefix" -type f -print0)
    echo "installed $(find "$prefix" -type f | wc -l) files, none holding a path of the build"
    ;;
  cmake)
    cmake -S "$here/consumer" -B "$scratch/cmake-consumer" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF > "$scratch/cmake.log"
    cmake --build "$scratch/cmake-consumer" >> "$scratch/cmake.log"
    check_output find_package "$scratch/cmake-consumer/consumer"
    ;;
  pkg-config)
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
    # The file's own flags alone: they give the library's directory as the run path too.
    # shellcheck disable=SC2046
    "$cc" -o "$scratch/pkg-config-consumer" "$here/consumer/consumer.c" \
      $(pkg-config --cflags --libs trelagent)
    check_output pkg-config "$scratch/pkg-config-consumer"
    ;;
  ccm)
    "$prefix/bin/ccm" --version | grep -q '^ccm ' || fail "the installed ccm --version"
    page=$prefix/share/man/man1/ccm.1.gz
    [ -f "$page" ] || fail "no man page (help2man missing at build time?)"
    text=$(MANWIDTH=100 man -l "$page" 2>&1 >/dev/null) && [ -z "$text" ] ||
      fail "man warns about the page: $text"
    text=$(MANWIDTH=100 man -l "$page" 2>/dev/null)
    for part in NAME SYNOPSIS "ccm decode" "ccm inspect" "ccm build" "ccm cplc" "ccm key" \
                "--cplc-file" "--version"; do
      grep -qF -- "$part" <<< "$text" || fail "the man page lacks $part"
    done
    # The NAME line is the first line of --help, as whatis and apropos show it.
    summary=$("$prefix/bin/ccm" --help | sed -n '1s/^ccm: //p')
    [ "$(MANWIDTH=1000 man -l "$page" 2>/dev/null | sed -n '/^NAME/{n;s/^ *//;p;}')" = \
      "ccm - $summary" ] || fail "the man page's NAME is not '$summary'"
    # The completion, sourced in a fresh bash: COMPREPLY for a command line, the cursor at its end.
    completion=$prefix/share/bash-completion/completions/ccm
    complete_line() {
      bash --norc -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
                      _ccm; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completion" "$@"
    }
    mkdir -p "$scratch/files" && touch "$scratch/files/package.bin"
    check_completion() {  # check_completion EXPECTED WORD...
      local want=$1 got
      shift
      got=$(cd "$scratch/files" && complete_line "$@")
      [ "$got" = "$want" ] || fail "completing '$*': '$got', not '$want'"
    }
    check_completion "inspect " ccm ins
    # Every subcommand that ccm --help lists, and nothing else.
    listed=$("$prefix/bin/ccm" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' |
             sort | tr '\n' ' ')
    [[ $listed == *"decode "*"inspect "* ]] || fail "ccm --help lists no subcommands: '$listed'"
    check_completion "$listed" ccm ""
    check_completion "--help --version " ccm --
    check_completion "--cplc --cplc-file " ccm decode --cp
    check_completion "--html " ccm inspect --ht
    check_completion "package.bin " ccm inspect --cplc-file pa
    check_completion "package.bin " ccm decode pack
    # A value that is no file: the forms of --length-form and --format, nothing for a reader's name
    # or a CPLC.
    check_completion "81 82 83 minimal self short " ccm build --length-form ""
    check_completion "self short " ccm build --length-form s
    check_completion "gp scriptor " ccm send --format ""
    check_completion " " ccm send --reader pa
    check_completion " " ccm inspect --cplc pa
    echo "ccm runs from the prefix; its man page and completion are there"
    ;;
  *) fail "unknown step $step" ;;
esac

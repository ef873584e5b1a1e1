#!/usr/bin/env bash
# tools/check_elf.sh [--program] [--optimised | --unoptimised] FILE: checks a built ELF file for what
# docs/building.md ("Hardening and the shipped library") promises, prints the evidence (readelf -h,
# -d, -l, -n and nm -D --undefined-only, in short), and exits 1 when anything does not hold.
#
#   every file        BIND_NOW, GNU_RELRO, a GNU build id, a GNU_STACK that is not executable, no
#                     TEXTREL; unless --unoptimised: a fortified function (__*_chk) imported, and
#                     __stack_chk_fail
#   the library       (without --program) NEEDED only the C library (libc, and glibc's loader),
#                     libm, libdl, libcrypto and the log and property layer (liblog, or the host's
#                     libtrel_host_platform.so); nothing of the C++ runtime imported (no GLIBCXX_,
#                     CXXABI_ or GCC_ version, no _Unwind_, __cxa_ but libc's __cxa_finalize,
#                     __gxx_ or mangled name); every LOAD segment aligned to 16 KiB
#
# tools/check_elf.sh --self-test FIXTURE: FIXTURE is a library built the other way round on
# purpose (tests/symbols/CMakeLists.txt); the check must fail on it, naming every fault.
# READELF and NM name other binutils (a cross toolchain's); the host's read every ELF file.
set -euo pipefail
readelf=${READELF:-readelf}
nm=${NM:-nm}

check() {
  local program=0 optimised=1
  while [ $# -gt 1 ]; do
    case $1 in
      --program) program=1 ;;
      --optimised) optimised=1 ;;
      --unoptimised) optimised=0 ;;
      *) echo "check_elf.sh: unknown option $1" >&2; return 2 ;;
    esac
    shift
  done
  local file=$1 faults=0
  fault() { echo "  FAULT: $*"; faults=$((faults + 1)); }

  local header dynamic segments notes undefined
  header=$("$readelf" -hW "$file")
  dynamic=$("$readelf" -dW "$file")
  segments=$("$readelf" -lW "$file")
  notes=$("$readelf" -nW "$file")
  undefined=$("$nm" -D --undefined-only "$file" | awk '{ print $NF }')

  echo "$file:"
  grep -E '^ +(Class|Machine|Flags):' <<< "$header" | sed 's/^ */  /; s/:  */: /'

  local needed
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<< "$dynamic" | tr '\n' ' ')
  echo "  NEEDED: ${needed% }"
  local flags flags1
  flags=$(sed -n 's/.*(FLAGS) *//p' <<< "$dynamic")
  flags1=$(sed -n 's/.*(FLAGS_1) *Flags: *//p' <<< "$dynamic")
  echo "  FLAGS: ${flags:-none}; FLAGS_1: ${flags1:-none}"
  grep -qw BIND_NOW <<< "$flags" || fault "no BIND_NOW in FLAGS (link with -z now)"
  if grep -q '(TEXTREL)' <<< "$dynamic" || grep -qw TEXTREL <<< "$flags"; then
    fault "text relocations (TEXTREL)"
  fi

  local aligns relro stack
  aligns=$(awk '$1 == "LOAD" { print $NF }' <<< "$segments" | tr '\n' ' ')
  echo "  LOAD alignment: ${aligns% }"
  relro=$(awk '$1 == "GNU_RELRO" { print $3 " size " $6 }' <<< "$segments")
  echo "  GNU_RELRO: ${relro:-none}"
  [ -n "$relro" ] || fault "no GNU_RELRO segment (link with -z relro)"
  # GNU_STACK's flags are the column before its alignment: "RW" or "RWE".
  stack=$(awk '$1 == "GNU_STACK" { print $(NF - 1) }' <<< "$segments")
  echo "  GNU_STACK: ${stack:-none}"
  if [ -z "$stack" ]; then
    fault "no GNU_STACK segment: the loader makes the stack executable"
  elif [[ $stack == *E* ]]; then
    fault "the stack is executable (GNU_STACK $stack)"
  fi

  local build_id
  build_id=$(sed -n 's/.*Build ID: *//p' <<< "$notes")
  echo "  build id: ${build_id:-none}"
  [ -n "$build_id" ] || fault "no GNU build id (link with --build-id)"

  local fortified protector
  fortified=$(sed 's/@.*//' <<< "$undefined" | grep -E '^__[a-z0-9_]+_chk$' |
              grep -vx __stack_chk_fail | tr '\n' ' ' || true)
  protector=$(sed 's/@.*//' <<< "$undefined" | grep -x '__stack_chk_fail' || true)
  fortified=${fortified% }
  echo "  fortified: ${fortified:-none}; stack protector: ${protector:-none}"
  if [ "$optimised" = 1 ]; then
    [ -n "$fortified" ] || fault "no fortified function imported (_FORTIFY_SOURCE)"
    [ -n "$protector" ] || fault "__stack_chk_fail not imported (-fstack-protector-strong)"
  fi

  if [ "$program" = 0 ]; then
    local library
    for library in $needed; do
      case $library in
        libc.so | libc.so.6 | libm.so | libm.so.6 | libdl.so | libdl.so.2 | libcrypto.so*) ;;
        liblog.so | libtrel_host_platform.so) ;;
        # glibc's loader, part of the C library: on arm64 and armhf it holds the stack
        # protector's guard (__stack_chk_guard). Bionic keeps the guard in thread storage.
        ld-linux*.so.*) ;;
        *) fault "NEEDED $library" ;;
      esac
    done
    local runtime
    runtime=$(grep -E '@(GLIBCXX|CXXABI|GCC)_|^(_Unwind_|__cxa_|__gxx_|__aeabi_unwind_|_Z)' \
              <<< "$undefined" | grep -vx '__cxa_finalize@GLIBC_[0-9.]*' | tr '\n' ' ' || true)
    echo "  C++ runtime imports: ${runtime:-none}"
    [ -z "$runtime" ] || fault "imports the C++ runtime: ${runtime% }"
    local align short=""
    for align in $aligns; do
      (( align >= 0x4000 && align % 0x4000 == 0 )) || short+=" $align"
    done
    [ -z "$short" ] ||
      fault "LOAD segments aligned to${short}, not to 16 KiB (-z max-page-size=16384)"
  fi
  [ "$faults" -eq 0 ]
}

if [ "${1:-}" = "--self-test" ]; then
  fixture=$2
  if out=$(check "$fixture"); then
    echo "$out"; echo "self-test: the check passed a library built to fail it"; exit 1
  fi
  echo "$out"
  for fault in "NEEDED libstdc++" "imports the C++ runtime" "not to 16 KiB" "no BIND_NOW" \
               "no GNU_RELRO" "stack is executable" "no GNU build id" "no fortified function" \
               "__stack_chk_fail not imported"; do
    grep '^  FAULT: ' <<< "$out" | grep -qF "$fault" ||
      { echo "self-test: '$fault' went unnoticed"; exit 1; }
  done
  echo "self-test: every fault detected"
  exit 0
fi

if check "$@"; then
  echo "  all checks hold"
else
  exit 1
fi

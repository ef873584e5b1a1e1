#!/usr/bin/env bash
# tools/package_test.sh: makes the Debian packages with CPack from the default preset's build
# (building what is missing), checks them with lintian, installs them with dpkg, checks what a user
# gets, and removes them again (CI runs it after tools/abi_test.sh).
#
# - lintian: no error and no warning; what it would warn about on purpose is overridden in the
#   package, with the reason (cmake/package/*.lintian-overrides), and shown.
# - With the packages installed: `ccm --version` runs from the PATH (/usr/bin/ccm), `man -w ccm`
#   finds the page, the bash completion completes, a C program builds against the library with
#   find_package(trelagent) and with pkg-config alone and runs, and a Java program loads it with
#   System.loadLibrary("trelagent") and no library path.
# - The packages are purged on every way out; afterwards no file of theirs and no directory they
#   made is left, so the machine is as it was. A machine that already has one of them (or the
#   former single package trelagent) is refused untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=(libtrelagent-jni libtrelagent-dev trelagent-ccm)
# SHA-256 of "abc" (the test vector of FIPS 180-2), as the consumer prints it.
digest=BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD

build_packages() {
  ensure_packages cmake ninja-build g++ libssl-dev libgtest-dev libgmock-dev \
    openjdk-17-jdk-headless junit5 libcli11-dev nlohmann-json3-dev help2man man-db pkgconf \
    dpkg-dev lintian
  cmake --preset default > /dev/null
  cmake --build --preset default -j "$trel_jobs"
  rm -f build/default/*.deb
  (cd build/default && cpack -G DEB > cpack.log) || { cat build/default/cpack.log; return 1; }
  local package
  debs=()
  for package in "${packages[@]}"; do
    debs+=("$(ls build/default/"${package}"_*.deb)")
  done
  local deb
  for deb in "${debs[@]}"; do
    dpkg-deb --info "$deb" |
      sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Installed-Size\):/  \1:/p'
  done
}

check_lintian() {
  # Warnings fail too; overridden tags are shown (O:) with their reasons (N:). With
  # --show-overrides lintian's own --fail-on counts the overridden ones, so its E: and W: lines
  # decide. (lintian says it would rather not run as root; the packages are only read.)
  local report
  report=$(lintian --show-overrides "${debs[@]}" 2>&1) ||
    { echo "$report"; echo "lintian failed" >&2; return 1; }
  grep -v '^running with root privileges' <<< "$report" || true
  ! grep -qE '^[EW]: ' <<< "$report" || { echo "lintian reports an error or a warning" >&2; return 1; }
  echo "lintian: no error, no warning that is not overridden"
}

# known PACKAGE: dpkg knows the package in any state (installed, unpacked, half-configured).
known() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != not-installed ]
}

remove_packages() {
  local present=() package
  for package in "${packages[@]}"; do
    if known "$package"; then present+=("$package"); fi
  done
  [ ${#present[@]} -gt 0 ] || return 0
  $sudo dpkg --purge "${present[@]}" > /dev/null
  echo "removed ${present[*]}"
}

use_packages() {
  local package
  for package in "${packages[@]}" trelagent; do
    if known "$package"; then
      echo "package_test.sh: a package $package is installed already; leaving it alone" >&2
      return 1
    fi
  done
  # What the packages hold, and which of their directories do not exist yet: after the purge
  # none of it may be left.
  local files=() new_dirs=() path
  while IFS= read -r path; do
    if [[ $path == */ ]]; then
      path=${path%/}
      [ -e "$path" ] || new_dirs+=("$path")
    else
      files+=("$path")
    fi
  done < <(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
           sed 's/^\.//' | grep -v '^/$' | sort -u)

  trap remove_packages EXIT
  # A dpkg configuration that leaves out manual pages (as small images do) must not hide the page.
  $sudo dpkg -i --path-include='/usr/share/man/man1/ccm.1*' "${debs[@]}" > /dev/null
  hash -r
  [ "$(command -v ccm)" = /usr/bin/ccm ] || { echo "ccm is not /usr/bin/ccm on the PATH" >&2; return 1; }
  ccm --version | head -n 1
  man -w ccm
  bash --norc -c 'source /usr/share/bash-completion/completions/ccm
                  COMP_WORDS=(ccm insp); COMP_CWORD=1; _ccm; [ "${COMPREPLY[*]}" = inspect ]' ||
    { echo "the installed completion does not complete 'ccm insp'" >&2; return 1; }
  echo "the completion completes 'ccm insp'"

  local scratch
  scratch=$(mktemp -d)
  cmake -S tests/install/consumer -B "$scratch/cmake" -G Ninja \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF > "$scratch/cmake.log" &&
    cmake --build "$scratch/cmake" >> "$scratch/cmake.log" ||
    { cat "$scratch/cmake.log"; return 1; }
  [ "$("$scratch/cmake/consumer")" = "$digest" ] ||
    { echo "the consumer built with find_package(trelagent) gives a wrong digest" >&2; return 1; }
  echo "a consumer builds with find_package(trelagent) and runs"
  # shellcheck disable=SC2046
  cc -o "$scratch/consumer" tests/install/consumer/consumer.c $(pkg-config --cflags --libs trelagent)
  [ "$("$scratch/consumer")" = "$digest" ] ||
    { echo "the consumer built with pkg-config trelagent gives a wrong digest" >&2; return 1; }
  echo "a consumer builds with pkg-config trelagent and runs"
  javac -d "$scratch/classes" java/com/trel/android/agent/JniUtils.java \
    tests/install/consumer/JniLoad.java
  [ "$(java -cp "$scratch/classes" JniLoad)" = 2 ] ||
    { echo "the JVM does not load the installed library by its name" >&2; return 1; }
  echo "System.loadLibrary(\"trelagent\") loads it from $(dirname "$(dpkg -L libtrelagent-jni |
    grep '/libtrelagent\.so$')")"
  rm -rf "$scratch"

  remove_packages
  trap - EXIT
  hash -r
  ! command -v ccm > /dev/null || { echo "ccm is still on the PATH after removal" >&2; return 1; }
  for package in "${packages[@]}"; do
    ! known "$package" || { echo "dpkg still knows $package after the purge" >&2; return 1; }
  done
  local left=()
  for path in "${files[@]}" "${new_dirs[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
  done
  [ ${#left[@]} -eq 0 ] || { echo "left after the purge:" >&2; printf '  %s\n' "${left[@]}" >&2; return 1; }
  echo "nothing of the packages is left (${#files[@]} files, ${#new_dirs[@]} directories they made)"
}

step "Debian packages: cpack -G DEB" build_packages
step "Debian packages: lintian" check_lintian
step "Debian packages: dpkg -i, use, dpkg --purge" use_packages

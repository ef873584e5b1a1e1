#!/usr/bin/env bash
# tools/package_test.sh: makes the Debian package with CPack from the default preset's build
# (building what is missing), installs it with dpkg, checks what a user gets, and removes it again
# (CI runs it after tools/abi_test.sh).
#
# With the package installed: `ccm --version` runs from the PATH (/usr/bin/ccm), `man -w ccm` finds
# the page in /usr/share/man/man1, the bash completion in /usr/share/bash-completion/completions
# completes, and a C program builds against the library with pkg-config alone. The package is
# removed (purged) on every way out, so the machine is left as it was; a machine that already has
# a package named trelagent is refused untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

build_package() {
  ensure_packages cmake ninja-build g++ libssl-dev libgtest-dev libgmock-dev \
    openjdk-17-jdk-headless junit5 libcli11-dev nlohmann-json3-dev help2man man-db pkgconf \
    dpkg-dev
  cmake --preset default > /dev/null
  cmake --build --preset default -j "$trel_jobs"
  rm -f build/default/trelagent_*.deb
  (cd build/default && cpack -G DEB > cpack.log) || { cat build/default/cpack.log; return 1; }
  deb=$(ls build/default/trelagent_*.deb)
  dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Installed-Size\):/  \1:/p'
}

# known: dpkg knows a package trelagent in any state (installed, unpacked, half-configured).
known() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' trelagent 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != not-installed ]
}

remove_package() {
  if known; then
    $sudo dpkg --purge trelagent > /dev/null
    echo "removed trelagent"
  fi
}

use_package() {
  if known; then
    echo "package_test.sh: a package trelagent is installed already; leaving it alone" >&2
    return 1
  fi
  trap remove_package EXIT
  # A dpkg configuration that leaves out manual pages (as small images do) must not hide the page.
  $sudo dpkg -i --path-include='/usr/share/man/man1/ccm.1*' "$deb" > /dev/null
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
  cc -o "$scratch/consumer" tests/install/consumer/consumer.c $(pkg-config --cflags --libs trelagent)
  [ "$("$scratch/consumer")" = BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD ] ||
    { echo "the consumer built with pkg-config trelagent gives a wrong digest" >&2; return 1; }
  rm -rf "$scratch"
  echo "a consumer builds with pkg-config trelagent and runs"
  remove_package
  trap - EXIT
  ! command -v ccm > /dev/null || { echo "ccm is still on the PATH after removal" >&2; return 1; }
}

step "Debian package: cpack -G DEB" build_package
step "Debian package: dpkg -i, use, dpkg --purge" use_package

#!/usr/bin/env bash
# tools/test.sh: builds libtrelagent.so with every test on a Debian host and runs them all.
#
# 1. Installs whichever build and test packages are missing (checked one by one first); with
#    --install-only it stops there (tools/quickstart.sh uses that).
# 2. Configures, builds and runs ctest with the default preset: the GoogleTest suites, the symbol
#    table check and the JUnit tests in a real JVM under -Xcheck:jni.
# 3. Builds the tsan preset and runs the concurrency tests under ThreadSanitizer.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev binutils libssl-dev libgtest-dev
          libgmock-dev openjdk-17-jdk-headless junit5 libcli11-dev nlohmann-json3-dev)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
if [ "${1:-}" = "--install-only" ]; then
  exit 0
fi

jobs=$(nproc)
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" -L concurrency --no-tests=error

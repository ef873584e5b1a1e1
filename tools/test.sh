#!/usr/bin/env bash
# tools/test.sh: builds libtrelagent.so with every test on a Debian host and runs them all.
#
# 1. Installs whichever build and test packages are missing (checked one by one first); with
#    --install-only it stops there (tools/quickstart.sh uses that).
# 2. Configures, builds and runs ctest with the default preset: the GoogleTest suites, the symbol
#    table check, the JUnit tests in a real JVM under -Xcheck:jni, and the tool against real PC/SC
#    (a pcscd of the test's own with the vpcd driver, in a mount namespace of its own).
# 3. Builds the tsan preset and runs the concurrency tests under ThreadSanitizer.
# 4. Builds the asan preset and runs the whole C++ suite under AddressSanitizer (with leak
#    detection) and UndefinedBehaviorSanitizer; the first report ends its test as a failure.
# 5. Builds the fuzz preset and runs every fuzz target it declares (tools/fuzz.sh): the kept
#    regression inputs, then TREL_FUZZ_SECONDS (default 30) seconds each from the seed corpus,
#    as many at once as there are cores. Any crash fails.
# Exits non-zero when anything fails. The other ABIs and BoringSSL are tools/abi_test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh

step "packages" ensure_packages cmake ninja-build g++ clang libclang-rt-14-dev binutils \
  libssl-dev libgtest-dev libgmock-dev openjdk-17-jdk-headless junit5 libcli11-dev \
  nlohmann-json3-dev help2man man-db pkgconf libpcsclite-dev pcscd vsmartcard-vpcd
if [ "${1:-}" = "--install-only" ]; then
  exit 0
fi

step "default preset: build and every test" preset_tests default
step "tsan preset: concurrency tests under ThreadSanitizer" preset_tests tsan -L concurrency
step "asan preset: every C++ test under AddressSanitizer and UBSan" preset_tests asan
step "fuzz preset: every fuzz target for ${TREL_FUZZ_SECONDS:-30} s" \
  bash tools/fuzz.sh --seconds "${TREL_FUZZ_SECONDS:-30}" --jobs "$trel_jobs"

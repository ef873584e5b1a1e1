#!/usr/bin/env bash
# tools/abi_test.sh: builds the library and its C++ tests for the other ABIs the application ships
# and against the libcrypto Android has, and runs the tests (CI runs it after tools/test.sh).
#
# 1. i386: the i686 cross compiler with the i386 libcrypto, GoogleTest and C++ runtime of a
#    multiarch install (preset i386); the tests run natively.
# 2. arm64: the aarch64 cross compiler with the arm64 libcrypto and GoogleTest (preset arm64); the
#    tests run under qemu-aarch64.
# 3. armhf: the arm-linux-gnueabihf cross compiler with the armhf libcrypto and GoogleTest (preset
#    armhf), 32-bit Arm as Android's armeabi-v7a; the tests run under qemu-arm.
# 4. BoringSSL: a host build against Debian's android-libboringssl-dev (preset boringssl).
# Each step installs what it needs (a foreign architecture is added to dpkg first), says what it
# does and how long it took, and prints what tools/check_elf.sh finds in its libtrelagent.so
# (its ctest has checked the same already: no C++ runtime, 16 KiB LOAD alignment, full RELRO). The JVM tests stay with tools/test.sh. Steps may be named to run only
# those: bash tools/abi_test.sh arm64
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh

common=(cmake ninja-build binutils openjdk-17-jdk-headless)

# library_evidence PRESET: what the preset's library is (class, machine, NEEDED, LOAD alignment,
# BIND_NOW, RELRO, build id, stack, imports), checked again as its ctest did (tools/check_elf.sh).
library_evidence() {
  bash tools/check_elf.sh --optimised "build/$1/libtrelagent.so"
}

i386() {
  # gcc-multilib conflicts with the arm64 cross compiler on Debian 12: the i686 cross compiler
  # takes its place, with the i386 libraries through multiarch.
  ensure_packages "${common[@]}" g++-i686-linux-gnu libssl-dev:i386 libgtest-dev:i386 \
    libgmock-dev:i386 libstdc++6:i386
  preset_tests i386
  library_evidence i386
}

arm64() {
  ensure_packages "${common[@]}" g++-aarch64-linux-gnu qemu-user libssl-dev:arm64 \
    libgtest-dev:arm64 libgmock-dev:arm64
  preset_tests arm64
  library_evidence arm64
}

armhf() {
  ensure_packages "${common[@]}" g++-arm-linux-gnueabihf qemu-user libssl-dev:armhf \
    libgtest-dev:armhf libgmock-dev:armhf
  preset_tests armhf
  library_evidence armhf
}

boringssl() {
  ensure_packages "${common[@]}" g++ libgtest-dev libgmock-dev android-libboringssl-dev
  preset_tests boringssl
  library_evidence boringssl
  # The library must need BoringSSL's libcrypto.so.0, not OpenSSL's libcrypto.so.3.
  readelf -d build/boringssl/libtrelagent.so | grep -F '[libcrypto.so.0]'
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(i386 arm64 armhf boringssl)
for name in "${steps[@]}"; do
  case "$name" in
    i386) step "i386: cross build and C++ tests" i386 ;;
    arm64) step "arm64: cross build and C++ tests under qemu-aarch64" arm64 ;;
    armhf) step "armhf: cross build and C++ tests under qemu-arm" armhf ;;
    boringssl) step "BoringSSL: host build and C++ tests" boringssl ;;
    *) echo "abi_test.sh: unknown step $name (i386, arm64, armhf, boringssl)" >&2; exit 2 ;;
  esac
done

# Cross build for 32-bit Arm (armhf: ARMv7 as Android's armeabi-v7a, in its hard-float variant) with
# Debian's arm-linux-gnueabihf cross compiler and the armhf libraries of a multiarch install
# (dpkg --add-architecture armhf; libssl-dev:armhf, libgtest-dev:armhf, libgmock-dev:armhf). Tests
# run under qemu-user (Debian's qemu-user), as the arm64 ones do.
#   cmake -S . -B build/armhf -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake -DTREL_JVM_TESTS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# gcc notes on 32-bit Arm that passing some aggregates (std::vector iterators, in GoogleTest's
# matchers) changed in GCC 7.1; that concerns only linking with code built by an older gcc, which
# nothing here is, and hundreds of such notes hid the build's real output.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
# As for arm64 (aarch64-linux-gnu.cmake): the cross toolchain's loader, given the C library of its
# own package, not the multiarch libc6:armhf that /etc/ld.so.cache names.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf
    -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)

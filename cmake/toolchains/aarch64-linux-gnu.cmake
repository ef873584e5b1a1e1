# Cross build for 64-bit Arm (arm64) with Debian's aarch64 cross compiler and the arm64 libraries
# of a multiarch install (dpkg --add-architecture arm64; libssl-dev:arm64, libgtest-dev:arm64,
# libgmock-dev:arm64). Tests run under qemu-user (Debian's qemu-user).
#   cmake -S . -B build/arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DTREL_JVM_TESTS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# ctest (and GoogleTest's test discovery) run every test binary through the emulator. -L gives it
# the cross toolchain's loader; LD_LIBRARY_PATH makes that loader take the C library of the same
# package. Without it the loader finds the multiarch libc6:arm64 through /etc/ld.so.cache, a
# different build of glibc, and pthread_create spins for ever on the mismatched loader state. The
# multiarch directories supply the rest (libcrypto, GoogleTest).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)

# Cross build for 32-bit x86 (i386) with Debian's i686 cross compiler and the i386 libraries of a
# multiarch install (dpkg --add-architecture i386; libssl-dev:i386, libgtest-dev:i386,
# libgmock-dev:i386). The binaries run natively on an x86-64 host.
#   cmake -S . -B build/i386 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake -DTREL_JVM_TESTS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# Libraries and package files are looked for in the i386 multiarch directories only.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)

# The libcrypto the library links: OpenSSL by default, or with -DTREL_BORINGSSL=ON Debian's
# android-libboringssl-dev, the BoringSSL that Android ships as its libcrypto. Either way the
# result is the one target OpenSSL::Crypto, so the rest of the build does not know which it got.
#
# BoringSSL has no pkg-config or CMake package file in Debian: its headers are under
# /usr/include/android (openssl/...), its libcrypto.so.0 under the architecture's android/
# library directory (/usr/lib/<multiarch>/android). Both places can be overridden through
# TREL_BORINGSSL_INCLUDE_DIR and TREL_BORINGSSL_CRYPTO_LIBRARY.
option(TREL_BORINGSSL "Link BoringSSL (Debian android-libboringssl-dev) instead of OpenSSL" OFF)

if(NOT TREL_BORINGSSL)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  return()
endif()

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(trel_boringssl_libdir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
else()
  set(trel_boringssl_libdir /usr/lib/android)
endif()
find_path(TREL_BORINGSSL_INCLUDE_DIR openssl/sha.h PATHS /usr/include/android NO_DEFAULT_PATH
          REQUIRED)
find_library(TREL_BORINGSSL_CRYPTO_LIBRARY NAMES crypto libcrypto.so.0
             PATHS ${trel_boringssl_libdir} NO_DEFAULT_PATH REQUIRED)

# The headers found must really be BoringSSL's: the host's OpenSSL headers in /usr/include would
# compile too, and then the build would test the wrong library.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_INCLUDES ${TREL_BORINGSSL_INCLUDE_DIR})
set(CMAKE_REQUIRED_LIBRARIES ${TREL_BORINGSSL_CRYPTO_LIBRARY})
check_cxx_source_compiles([[
#include <openssl/sha.h>
#ifndef OPENSSL_IS_BORINGSSL
#error not BoringSSL
#endif
int main() { unsigned char d[SHA256_DIGEST_LENGTH]; return SHA256(d, 0, d) == nullptr; }
]] TREL_BORINGSSL_WORKS)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT TREL_BORINGSSL_WORKS)
  message(FATAL_ERROR "TREL_BORINGSSL: ${TREL_BORINGSSL_INCLUDE_DIR} and "
                      "${TREL_BORINGSSL_CRYPTO_LIBRARY} are not a usable BoringSSL")
endif()

add_library(OpenSSL::Crypto SHARED IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${TREL_BORINGSSL_CRYPTO_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${TREL_BORINGSSL_INCLUDE_DIR})
message(STATUS "libcrypto: BoringSSL ${TREL_BORINGSSL_CRYPTO_LIBRARY}")

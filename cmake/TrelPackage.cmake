# `cpack -G DEB` in a host build folder: one Debian package, trelagent, of everything
# `cmake --install` puts under /usr (cmake/TrelInstall.cmake): the library and the host platform
# layer in /usr/lib, the headers, the CMake package and trelagent.pc, /usr/bin/ccm with its man
# page in /usr/share/man/man1 and its completion in /usr/share/bash-completion/completions, and the
# documentation and examples in /usr/share/doc/trelagent. Programs and libraries are stripped; the
# dependencies are what dpkg-shlibdeps finds for the libraries they link (dpkg-dev).
#   cmake --preset default && cmake --build --preset default && (cd build/default && cpack -G DEB)
set(TREL_PACKAGE_MAINTAINER "libtrelagent maintainers <maintainers@trelagent.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME trelagent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "secure element agent library and the ccm tool for its script packages")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "libtrelagent.so turns signed script packages of an issuing server into the APDU commands for
a handset's embedded secure element, with device access control; it also chooses the server's
endpoint, keeps small protected records and derives a session key. On a host it runs over the
host platform layer installed with it.
.
ccm decodes, inspects, builds and compares script packages with the library's own code, as text,
JSON or an HTML map of the package's bytes, explains what the library logged, and sends a
package's commands to a card in a PC/SC reader.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library's own libtrel_host_platform.so is in the package: dpkg-shlibdeps finds it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/host)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

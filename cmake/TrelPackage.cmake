# `cpack -G DEB` in a host build folder: three Debian packages of the source package trelagent,
# one for each install component (cmake/TrelInstall.cmake), with /usr for the prefix:
#
#   libtrelagent-jni  the library and the host platform layer in /usr/lib/<multiarch>/jni
#   libtrelagent-dev  the headers, the CMake package and trelagent.pc
#   trelagent-ccm     /usr/bin/ccm, its man page and bash completion, the documentation
#
# Each package also has its copyright file (machine-readable), its changelog.Debian.gz and, where
# lintian warns about what is meant, its lintian overrides, each with the reason (cmake/package/).
# The version is the project's with the Debian revision of cmake/package/changelog's latest entry,
# whose upstream part must be the project's version. Programs and libraries are stripped; the
# dependencies are what dpkg-shlibdeps (dpkg-dev) finds for the libraries they link, and the
# other packages depend on exactly this version of libtrelagent-jni.
#   cmake --preset default && cmake --build --preset default && (cd build/default && cpack -G DEB)
set(TREL_PACKAGE_MAINTAINER "libtrelagent maintainers <maintainers@trelagent.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(trel_package_files ${CMAKE_CURRENT_LIST_DIR}/package)

file(STRINGS ${trel_package_files}/changelog trel_changelog_top LIMIT_COUNT 1)
if(NOT trel_changelog_top MATCHES "^trelagent \\(([^-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "cmake/package/changelog: the first line is not "
                      "'trelagent (VERSION-REVISION) ...': ${trel_changelog_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/package/changelog: the latest entry is for ${CMAKE_MATCH_1}, the "
                      "project is ${PROJECT_VERSION}")
endif()
set(trel_debian_revision ${CMAKE_MATCH_2})

# changelog.Debian.gz, compressed as Debian does (gzip -9n: the same bytes on every build).
find_program(TREL_GZIP gzip REQUIRED)
set(trel_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${trel_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/package
  COMMAND ${CMAKE_COMMAND} -E copy ${trel_package_files}/changelog
          ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.Debian
  COMMAND ${TREL_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.Debian
  DEPENDS ${trel_package_files}/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(trel_package_files ALL DEPENDS ${trel_changelog_gz})

# Every package's own files, in its component only (not in a plain cmake --install).
foreach(component jni dev ccm)
  string(TOUPPER ${component} upper)
  set(package ${TREL_PACKAGE_${upper}})
  install(FILES ${trel_package_files}/copyright ${trel_changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
  if(EXISTS ${trel_package_files}/${package}.lintian-overrides)
    install(FILES ${trel_package_files}/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_PACKAGE_NAME trelagent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${trel_debian_revision})
set(CPACK_DEBIAN_PACKAGE_SOURCE trelagent)
set(CPACK_PACKAGE_CONTACT ${TREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL jni dev ccm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The host platform layer is in libtrelagent-jni, on which the tool depends by name below;
# dpkg-shlibdeps finds it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/host)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS jni)
set(CPACK_COMPONENT_CCM_DEPENDS jni)

set(CPACK_DEBIAN_JNI_PACKAGE_SECTION java)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CCM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The values below reach CPack as they are written (quotes, newlines).
set(CPACK_VERBATIM_VARIABLES ON)

# The descriptions: the first line is the synopsis; the rest is wrapped below 80 columns.
set(CPACK_DEBIAN_JNI_DESCRIPTION
"secure element agent library for com.trel.android.agent.JniUtils
libtrelagent.so is the device-side agent that manages a handset's embedded
secure element for an issuing server. It turns signed script packages into the
APDU commands for the secure element, with device access control, chooses the
server's endpoint, keeps small protected records and derives a session key.
.
This package holds the library in the JNI directory, where
System.loadLibrary(\"trelagent\") finds it, and beside it the host platform
layer that stands in for Android's log and property service on a host.")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"secure element agent library: headers, CMake package, pkg-config file
The C interface of libtrelagent.so (trelagent.h) and its JNI entries
(trelagent_jni.h), the CMake package trelagent with the imported target
trelagent::trelagent, and the pkg-config file trelagent.pc. Both find the
library in the JNI directory of libtrelagent-jni.")
set(CPACK_DEBIAN_CCM_DESCRIPTION
"shows what a device does with a secure element script package
ccm runs the code of libtrelagent.so on a host: it decodes, inspects, builds
and compares script packages, as text, JSON or an HTML map of their bytes,
explains what the library logged, and plays a package's commands to a card in
a PC/SC reader as the phone would.
.
The documentation, with the chapters on the tool and on the format of script
packages, is in /usr/share/doc/trelagent-ccm.")

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# What `cmake --install` puts under the prefix, by target name and in three install components,
# one for each Debian package (cmake/TrelPackage.cmake). Included once every target exists.
#
#   jni   lib/<multiarch>/jni/libtrelagent.so, and on a host libtrel_host_platform.so beside it: the
#         host's stand-in for Android's liblog and property service, which the library needs at
#         run time, a private library with no other user but the tool
#   dev   include/trelagent.h (the C interface), include/trelagent_jni.h (the JNI entries; needs
#         jni.h); lib/<multiarch>/cmake/trelagent/ (the CMake package) and
#         lib/<multiarch>/pkgconfig/trelagent.pc, which find the library in lib/<multiarch>/jni
#   ccm   bin/ccm, with share/man/man1/ccm.1.gz and share/bash-completion/completions/ccm, both
#         made from the tool at build time; share/doc/trelagent-ccm/: the README, the chapters of
#         docs/ and the examples
#
# lib/<multiarch> is Debian's directory of the architecture's libraries (x86_64-linux-gnu, ...),
# under any prefix: TREL_INSTALL_LIBDIR, which is GNUInstallDirs' LIBDIR where the compiler names
# no multiarch directory. The JNI directory is where Debian's Java policy puts JNI libraries: Debian's JVMs look there, so
# System.loadLibrary("trelagent") finds the library with no option.
#
# Everything is relative to the prefix (the package through ${_IMPORT_PREFIX}, the .pc file
# through ${pcfiledir}, the programs and the library through $ORIGIN run paths), so an installed
# tree can be moved as a whole. The files that only a Debian package carries (its copyright,
# changelog and lintian overrides) are in the components too, but left out of a plain install
# (EXCLUDE_FROM_ALL).
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT ANDROID)
  set(trel_default_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(trel_default_libdir ${CMAKE_INSTALL_LIBDIR})
endif()
set(TREL_INSTALL_LIBDIR ${trel_default_libdir}
    CACHE PATH "Libraries, the CMake package and the pkg-config file, under the prefix")

# The Debian packages' names, which the documentation's directory follows.
set(TREL_PACKAGE_JNI libtrelagent-jni)
set(TREL_PACKAGE_DEV libtrelagent-dev)
set(TREL_PACKAGE_CCM trelagent-ccm)

set(trel_jni_dir ${TREL_INSTALL_LIBDIR}/jni)
set(trel_cmake_dir ${TREL_INSTALL_LIBDIR}/cmake/trelagent)
set(trel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${TREL_PACKAGE_CCM})

# The library finds the host platform layer beside itself; ccm finds both from bin/.
# Libraries linked from outside the system's directories (a BoringSSL) stay on the run path.
set_target_properties(trelagent PROPERTIES INSTALL_RPATH "$ORIGIN" INSTALL_RPATH_USE_LINK_PATH ON)
file(RELATIVE_PATH trel_bin_to_jni /${CMAKE_INSTALL_BINDIR} /${trel_jni_dir})

set(trel_export_targets trelagent)
if(TARGET trel_host_platform)
  list(APPEND trel_export_targets trel_host_platform)
  set_target_properties(trel_host_platform PROPERTIES EXPORT_NAME host_platform)
endif()
install(TARGETS ${trel_export_targets} EXPORT trelagentTargets
        LIBRARY DESTINATION ${trel_jni_dir} COMPONENT jni
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/trelagent.h include/trelagent_jni.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT trelagentTargets NAMESPACE trelagent:: DESTINATION ${trel_cmake_dir}
        COMPONENT dev)
include(CMakePackageConfigHelpers)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/trelagentConfig.cmake
  "# trelagent: find_package(trelagent CONFIG REQUIRED), then link trelagent::trelagent.\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/trelagentTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/trelagentConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trelagentConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/trelagentConfigVersion.cmake
        DESTINATION ${trel_cmake_dir} COMPONENT dev)

# trelagent.pc: the prefix is found from the file's own place. The library is private to its JNI
# directory, outside the loader's search path, so the file also gives a program the run path there.
file(RELATIVE_PATH trel_pc_to_prefix /${TREL_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" trel_pc_to_prefix "${trel_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/trelagent.pc.in ${CMAKE_CURRENT_BINARY_DIR}/trelagent.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trelagent.pc
        DESTINATION ${TREL_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

if(TARGET ccm)
  set_target_properties(ccm PROPERTIES INSTALL_RPATH "$ORIGIN/${trel_bin_to_jni}"
                                       INSTALL_RPATH_USE_LINK_PATH ON)
  install(TARGETS ccm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ccm)

  # The man page and the bash completion, from the built tool's --help and --command-tree.
  set(trel_ccm_run $<TARGET_FILE:ccm>)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(trel_ccm_run "${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:ccm>")
  endif()
  set(trel_ccm_install ${PROJECT_SOURCE_DIR}/ccm/install)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ccm.bash
    COMMAND ${CMAKE_COMMAND} "-DCCM=${trel_ccm_run}" -DOUT=${CMAKE_CURRENT_BINARY_DIR}/ccm.bash
            -P ${trel_ccm_install}/bash_completion.cmake
    DEPENDS ccm ${trel_ccm_install}/bash_completion.cmake ${trel_ccm_install}/command_tree.cmake
            ${trel_ccm_install}/ccm.bash.in
    COMMENT "Generating the bash completion of ccm from ccm --command-tree"
    VERBATIM)
  set(trel_ccm_generated ${CMAKE_CURRENT_BINARY_DIR}/ccm.bash)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ccm.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ccm
          COMPONENT ccm)

  # help2man is Debian's help2man; without it there is no page, and the configure says so. The
  # page is installed compressed, as man-db reads it and Debian ships every page (gzip -9n: no
  # name or time stamp in the file, so every build of the page gives the same bytes).
  find_program(TREL_HELP2MAN help2man)
  if(TREL_HELP2MAN)
    find_program(TREL_GZIP gzip REQUIRED)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ccm.1 ${CMAKE_CURRENT_BINARY_DIR}/ccm.1.gz
      COMMAND ${CMAKE_COMMAND} "-DCCM=${trel_ccm_run}" -DHELP2MAN=${TREL_HELP2MAN}
              -DVERSION=${PROJECT_VERSION} -DDOCDIR=${trel_doc_dir}
              -DOUT=${CMAKE_CURRENT_BINARY_DIR}/ccm.1 -P ${trel_ccm_install}/man_page.cmake
      COMMAND ${TREL_GZIP} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/ccm.1
      DEPENDS ccm ${trel_ccm_install}/man_page.cmake ${trel_ccm_install}/command_tree.cmake
      COMMENT "Generating the man page of ccm from its --help with help2man"
      VERBATIM)
    list(APPEND trel_ccm_generated ${CMAKE_CURRENT_BINARY_DIR}/ccm.1.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ccm.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ccm)
  else()
    message(STATUS "help2man not found: no man page for ccm (Debian: help2man)")
  endif()
  add_custom_target(ccm_docs ALL DEPENDS ${trel_ccm_generated})
endif()

install(FILES README.md DESTINATION ${trel_doc_dir} COMPONENT ccm)
install(DIRECTORY docs/ DESTINATION ${trel_doc_dir}/docs COMPONENT ccm)
install(DIRECTORY examples/ DESTINATION ${trel_doc_dir}/examples COMPONENT ccm
        PATTERN build.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What `cmake --install` puts under the prefix, by target name, and the CMake package and
# pkg-config file that let another build use the library. Included once every target exists.
#
#   lib/               libtrelagent.so; on a host also libtrel_host_platform.so, which stands in
#                      for Android's liblog and property service and which the library needs at run
#                      time; lib/cmake/trelagent/ (the package), lib/pkgconfig/trelagent.pc
#   include/           trelagent.h (the C interface), trelagent_jni.h (the JNI entries; needs jni.h)
#   bin/ccm            the tool, with share/man/man1/ccm.1 and
#                      share/bash-completion/completions/ccm, both made from the tool at build time
#   share/doc/trelagent/  the README, the chapters of docs/ and the examples
#
# Everything is relative to the prefix (the package through ${_IMPORT_PREFIX}, the .pc file
# through ${pcfiledir}, the programs and the library through $ORIGIN run paths), so an installed
# tree can be moved as a whole.
include(GNUInstallDirs)

set(trel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/trelagent)
set(trel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/trelagent)

# The library finds the host platform layer beside itself; ccm finds both from bin/.
# Libraries linked from outside the system's directories (a BoringSSL) stay on the run path.
set_target_properties(trelagent PROPERTIES INSTALL_RPATH "$ORIGIN" INSTALL_RPATH_USE_LINK_PATH ON)
file(RELATIVE_PATH trel_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})

set(trel_export_targets trelagent)
if(TARGET trel_host_platform)
  list(APPEND trel_export_targets trel_host_platform)
  set_target_properties(trel_host_platform PROPERTIES EXPORT_NAME host_platform)
endif()
install(TARGETS ${trel_export_targets} EXPORT trelagentTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/trelagent.h include/trelagent_jni.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT trelagentTargets NAMESPACE trelagent:: DESTINATION ${trel_cmake_dir})
include(CMakePackageConfigHelpers)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/trelagentConfig.cmake
  "# trelagent: find_package(trelagent CONFIG REQUIRED), then link trelagent::trelagent.\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/trelagentTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/trelagentConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trelagentConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/trelagentConfigVersion.cmake
        DESTINATION ${trel_cmake_dir})

# trelagent.pc: the prefix is found from the file's own place.
file(RELATIVE_PATH trel_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" trel_pc_to_prefix "${trel_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/trelagent.pc.in ${CMAKE_CURRENT_BINARY_DIR}/trelagent.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trelagent.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET ccm)
  set_target_properties(ccm PROPERTIES INSTALL_RPATH "$ORIGIN/${trel_bin_to_lib}"
                                       INSTALL_RPATH_USE_LINK_PATH ON)
  install(TARGETS ccm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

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
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ccm)

  # help2man is Debian's help2man; without it there is no page, and the configure says so.
  find_program(TREL_HELP2MAN help2man)
  if(TREL_HELP2MAN)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ccm.1
      COMMAND ${CMAKE_COMMAND} "-DCCM=${trel_ccm_run}" -DHELP2MAN=${TREL_HELP2MAN}
              -DVERSION=${PROJECT_VERSION} -DOUT=${CMAKE_CURRENT_BINARY_DIR}/ccm.1
              -P ${trel_ccm_install}/man_page.cmake
      DEPENDS ccm ${trel_ccm_install}/man_page.cmake ${trel_ccm_install}/command_tree.cmake
      COMMENT "Generating the man page of ccm from its --help with help2man"
      VERBATIM)
    list(APPEND trel_ccm_generated ${CMAKE_CURRENT_BINARY_DIR}/ccm.1)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ccm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "help2man not found: no man page for ccm (Debian: help2man)")
  endif()
  add_custom_target(ccm_docs ALL DEPENDS ${trel_ccm_generated})
endif()

install(FILES README.md DESTINATION ${trel_doc_dir})
install(DIRECTORY docs/ DESTINATION ${trel_doc_dir}/docs)
install(DIRECTORY examples/ DESTINATION ${trel_doc_dir}/examples
        PATTERN build.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

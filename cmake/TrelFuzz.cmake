# trel_fuzz_target(NAME SOURCES... [LIBRARIES libs...]): a libFuzzer target (preset `fuzz`). Every
# target made this way, in whatever directory, is listed in ${CMAKE_BINARY_DIR}/fuzz_targets.txt
# (one "name path" line each), and tools/fuzz.sh runs exactly what that list holds: a new target
# takes part in CI by being declared here, with its seeds in fuzz/corpus/NAME, its dictionary in
# fuzz/NAME.dict and its kept crashes in fuzz/regressions/NAME, each optional.
function(trel_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "" "LIBRARIES")
  add_executable(${name} ${fuzz_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE trelagent_core trel_host_platform ${fuzz_LIBRARIES})
  trel_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY TREL_FUZZ_TARGETS ${name})
endfunction()

# The list is written once every directory has declared its targets.
function(trel_write_fuzz_target_list)
  get_property(targets GLOBAL PROPERTY TREL_FUZZ_TARGETS)
  set(lines "")
  foreach(target IN LISTS targets)
    string(APPEND lines "${target} $<TARGET_FILE:${target}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}")
endfunction()

if(TREL_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL trel_write_fuzz_target_list)
endif()

# Writes the man page of ccm from the tool's own help: help2man reads `ccm --help` for the name,
# synopsis and options, and a COMMANDS section holds `ccm COMMAND --help` of every subcommand that
# `ccm --command-tree` lists. Run at build time, so the page cannot drift from `--help`.
#   cmake -DCCM=path/to/ccm -DHELP2MAN=help2man -DVERSION=0.1.0 -DDOCDIR=share/doc/trelagent-ccm \
#         -DOUT=ccm.1 -P man_page.cmake
include(${CMAKE_CURRENT_LIST_DIR}/command_tree.cmake)
read_command_tree(lines)
list(POP_FRONT lines)  # the root, whose --help help2man reads itself

# The include file of help2man: sections in brackets, roff text under them. Each subcommand's help
# is shown as it prints, without filling; a backslash, and a dot or quote starting a line, are
# escaped so that roff takes the text literally.
set(include "[COMMANDS]\n")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" command "${line}")
  execute_process(COMMAND ${CCM} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CCM} ${command} --help failed: ${status}")
  endif()
  string(STRIP "${help}" help)
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include ".SS ccm ${command}\n.nf\n${help}\n.fi\n")
endforeach()
# SEE ALSO names where the documentation is installed with the tool: DOCDIR under the prefix.
string(APPEND include "[SEE ALSO]\nThe documentation is installed with ccm, in /usr/${DOCDIR}/ "
                      "from the Debian package (${DOCDIR}/ under the prefix of another install): "
                      "docs/ccm.md, the chapter of the tool, and docs/package-format.md, the "
                      "format of script packages, beside the README and the examples.\n")
get_filename_component(dir ${OUT} DIRECTORY)
file(WRITE ${dir}/ccm.h2m "${include}")

# The NAME line: the first line of `ccm --help` without its "ccm: ".
execute_process(COMMAND ${CCM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CCM} --help failed: ${status}")
endif()
string(REGEX MATCH "^ccm: [^\n]+" name "${help}")
if(name STREQUAL "")
  message(FATAL_ERROR "${CCM} --help does not start with \"ccm: \"")
endif()
string(SUBSTRING "${name}" 5 -1 name)

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION} --name=${name}
          --include=${dir}/ccm.h2m --output=${OUT} ${CCM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${CCM}: ${status}")
endif()

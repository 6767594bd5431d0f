cmake_minimum_required(VERSION 3.25)
# The walls of the tree (cmake/walls.cmake) hold: first for small trees made here, one include
# each, so that the check is seen refusing what it must; then for the sources themselves.
# cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P walls_test.cmake
include(${SOURCE_DIR}/cmake/walls.cmake)

# Each case: a name, the file written, the line it holds, and whether the walls refuse it.
set(cases
  "wire_reaches_up|src/wire/upward.h|#include \"link/link_state.h\"|refused"
  "files_reaches_transfer|src/files/upward.cpp|#include \"transfer/pushed_files.h\"|refused"
  "project_reaches_link|src/project/upward.cpp|#include \"link/link_state.h\"|refused"
  "link_reaches_project|src/link/upward.cpp|#include \"project/project_file.h\"|refused"
  "commands_reaches_transfer|src/commands/aside.cpp|#include \"transfer/single_file.h\"|refused"
  "kroctl_reaches_protocol|tools/kroctl/inner.cpp|#include \"protocol/exchange.h\"|refused"
  "sim_reaches_link|sim/src/inner.cpp|#include \"link/listener.h\"|refused"
  "a_header_found_nowhere|src/link/lost.cpp|#include \"lost.h\"|refused"
  "link_reaches_down|src/link/down.cpp|#include \"wire/frame.h\"|allowed"
  "the_public_header|src/wire/public.cpp|#include \"kro.h\"|allowed"
  "system_headers_are_free|src/wire/system.cpp|#include <link/link_state.h>|allowed"
  "kroctl_on_the_project_file|tools/kroctl/pure.cpp|#include \"project/project_file.h\"|allowed"
  "the_simulators_own|sim/src/handlers/own.cpp|#include \"handlers/own.h\"|allowed")

set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 line)
  list(GET fields 3 expected)
  set(root ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/${file} "${line}\n")
  if(name STREQUAL "the_simulators_own")
    file(WRITE ${root}/sim/src/handlers/own.h "\n")
  endif()
  kro_check_walls(${root} refused)
  list(LENGTH refused count)
  if(expected STREQUAL "refused" AND NOT count EQUAL 1)
    message(SEND_ERROR "${name}: '${line}' in ${file} was not refused")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "allowed" AND NOT count EQUAL 0)
    message(SEND_ERROR "${name}: '${line}' in ${file} was refused: ${refused}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

kro_check_walls(${SOURCE_DIR} refused)
foreach(line IN LISTS refused)
  message(SEND_ERROR "${line}")
  math(EXPR failures "${failures} + 1")
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) break the walls")
endif()

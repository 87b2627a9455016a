# The check of tools/arc/common's includes, case by case: a tree of one file
# with one include, which the check must pass or refuse with the very line
# given.
#
# cmake -DDIR=<scratch folder> -DCHECK=<arclayers.cmake> -P arcselftest.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DIR OR NOT CHECK)
  message(FATAL_ERROR "arcselftest.cmake: DIR and CHECK are needed")
endif()

# file | include | the line the check prints ("" = it passes)
set(cases
  "common/a.cpp|\"chain.h\"|"
  "common/b.h|<sys/wait.h>|"
  "lzma/c.cpp|\"../common/stages.h\"|"
  "cli/d.cpp|\"../external/external.h\"|"
  "common/e.cpp|\"../external/external.h\"|arc-layers: common/e.cpp: ../external/external.h: common includes only common"
  "common/f.h|\"../cli/cli.h\"|arc-layers: common/f.h: ../cli/cli.h: common includes only common"
  "common/g.cpp|\"cm/cm.h\"|arc-layers: common/g.cpp: cm/cm.h: common includes only common"
)

set(failures)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 path)
  list(GET parts 1 header)
  list(APPEND parts "")
  list(GET parts 2 line)
  file(REMOVE_RECURSE ${DIR})
  file(WRITE ${DIR}/${path} "// case\n#include ${header}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DARC=${DIR} -P ${CHECK} RESULT_VARIABLE result ERROR_VARIABLE err)
  if(line STREQUAL "" AND NOT result EQUAL 0)
    list(APPEND failures "${path} with ${header} was refused: ${err}")
  elseif(NOT line STREQUAL "" AND (result EQUAL 0 OR NOT err MATCHES "(^|\n)${line}\n"))
    list(APPEND failures "${path} with ${header}: not refused with \"${line}\": ${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${DIR})
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the check of tools/arc/common passes and refuses each case as it should")

# The includes of the archiver's common/ (tools/arc/common: the archive,
# chains, the registry of methods, the process and temporary-folder
# helpers) stay within common/: nothing there includes a stage family, the
# outside-program stages or the command line, which all build on it.
# Fails naming each file and include that breaks this.
#
# cmake -DARC=<folder holding common/> -P arclayers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ARC)
  message(FATAL_ERROR "arclayers.cmake: ARC is not set")
endif()

set(problems)
file(GLOB files RELATIVE ${ARC} ${ARC}/common/*.cpp ${ARC}/common/*.h)
foreach(file ${files})
  file(STRINGS ${ARC}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    if(line MATCHES "include[ \t]*\"([^\"]+)\"")
      set(header ${CMAKE_MATCH_1})
      if(header MATCHES "/")
        list(APPEND problems "${file}: ${header}: common includes only common")
      endif()
    endif()
  endforeach()
endforeach()

if(problems)
  foreach(problem ${problems})
    message(NOTICE "arc-layers: ${problem}")
  endforeach()
  list(LENGTH problems n)
  message(FATAL_ERROR "${n} includes of tools/arc/common reach outside it")
endif()
message(STATUS "tools/arc/common includes only itself")

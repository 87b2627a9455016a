# The include roots themselves: a header of a layer a library may not use
# is not found when that library's include paths are used; one it may use
# is. Runs the compiler's preprocessor on a one-line file per case.
#
# cmake -DCXX=<compiler> -DDIR=<folder with includes-TARGET.rsp> -P probe.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT CXX OR NOT DIR)
  message(FATAL_ERROR "probe.cmake: CXX and DIR are needed")
endif()

# library | header | found (1) or refused (0)
set(cases
  "zem_shared|shared/options.h|1"
  "zem_shared|worker/road.h|0"
  "zem_shared|trials/routines.h|0"
  "zem_shared|run/externalrun.h|0"
  "zem_run|shared/state.h|1"
  "zem_run|run/sidebyside.h|1"
  "zem_run|trials/routines.h|0"
  "zem_run|worker/road.h|0"
  "zem_trials|run/trialrow.h|1"
  "zem_trials|shared/state.h|1"
  "zem_trials|worker/road.h|0"
  "zem_worker|trials/routines.h|1"
  "zem_worker|app/form2.h|0"
  "zem_worker|app/layout.h|0"
  "zem_worker|cli/settings.h|0"
  "zem_worker|QLabel|0"
  "zem_apptables|app/layout.h|1"
  "zem_apptables|worker/road.h|0"
  "zem_apptables|QWidget|0"
  "zem_cli|app/layout.h|0"
  "zem_cli|app/controlnames.h|0"
  "zem_cli|app/form2.h|0"
  "zem_cli|app/windowseams.h|0"
  "zem_cli|QLabel|0"
  "zem_cli|platform/windowdesktop.h|0"
  "zem_worker|platform/windowdesktop.h|0"
  "zem_app|app/form2.h|1"
  "zem_app|cli/settings.h|0"
  "zem_app|platform/windowdesktop.h|1"
)

set(failures)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 library)
  list(GET parts 1 header)
  list(GET parts 2 found)
  file(WRITE ${DIR}/probe.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fPIC -E -o /dev/null @${DIR}/includes-${library}.rsp ${DIR}/probe.cpp
    RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_QUIET)
  if(found AND NOT result EQUAL 0)
    list(APPEND failures "${library} does not find ${header}: ${err}")
  elseif(NOT found AND result EQUAL 0)
    list(APPEND failures "${library} finds ${header}")
  elseif(NOT found AND NOT err MATCHES "No such file or directory")
    list(APPEND failures "${library} with ${header} fails otherwise: ${err}")
  endif()
endforeach()
file(REMOVE ${DIR}/probe.cpp)
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "each library finds the headers of its layers and no others")

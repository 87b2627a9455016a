# What each program loads at run time, by ldd on the built binary: the window
# gets Qt Widgets and Gui; zembrick-cli gets neither (it runs where there is
# no display, and its desktop prints instead of showing boxes). The window's
# line keeps the check honest: an ldd that printed nothing would pass the
# cli's lines alone.
#
# cmake -DWINDOW=<zembrick> -DCLI=<zembrick-cli> -P binaries.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT WINDOW OR NOT CLI)
  message(FATAL_ERROR "binaries.cmake: WINDOW and CLI are needed")
endif()
find_program(LDD ldd REQUIRED)

# program | library | loaded (1) or not (0)
set(cases
  "WINDOW|libQt6Widgets|1"
  "WINDOW|libQt6Gui|1"
  "CLI|libQt6Core|1"
  "CLI|libQt6Widgets|0"
  "CLI|libQt6Gui|0"
)

set(failures)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 which)
  list(GET parts 1 library)
  list(GET parts 2 loaded)
  set(program ${${which}})
  execute_process(COMMAND ${LDD} ${program} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(APPEND failures "ldd ${program} failed: ${err}")
    continue()
  endif()
  string(FIND "${out}" "${library}" at)
  if(loaded AND at EQUAL -1)
    list(APPEND failures "${program} does not load ${library}")
  elseif(NOT loaded AND NOT at EQUAL -1)
    list(APPEND failures "${program} loads ${library}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the window loads Qt Widgets, zembrick-cli neither Widgets nor Gui")

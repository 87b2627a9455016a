# Checks the includes of every source file below SRC against the layers of
# src/README.md, and fails naming each file and line that breaks them:
#   - a layer includes only headers of itself and the layers below it
#     (platform <- shared <- run <- trials <- worker <- app, cli); cli stands
#     beside app, not on it: the command line includes no header of the
#     window's; shared includes nothing of the run engine (run/);
#   - no include climbs out of its folder ("../");
#   - only platform includes the system's own headers (POSIX, Linux,
#     libarchive) or Qt's process, network, desktop and message box classes;
#   - only app and platform name a Qt Widgets or Gui header by its module
#     folder (<QtWidgets/...>, which the compiler would find through Qt's
#     common include root; plain <QLabel> does not compile outside them);
#   - only app names a control by its designer name (CheckBox3, SpinEdit2...):
#     the other layers, the command line's too, know the options by meaning;
#   - the files of run/ include one another one way: no name (its .h and .cpp
#     taken together) comes back to itself through the run/ headers it
#     includes, those they include, and so on.
# The build's include roots (zem_layer in the top CMakeLists.txt) refuse most
# of this already; this check covers what a compiler cannot see.
#
# cmake -DSRC=<folder holding platform/, shared/ ...> -P layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SRC)
  message(FATAL_ERROR "layers.cmake: SRC is not set")
endif()

set(order platform shared run trials worker app cli)
set(posix_headers
  "unistd\\.h" "fcntl\\.h" "dirent\\.h" "sys/[a-z_/]+\\.h" "signal\\.h" "spawn\\.h" "poll\\.h"
  "termios\\.h" "pthread\\.h" "dlfcn\\.h" "pwd\\.h" "grp\\.h" "linux/[a-z_/]+\\.h"
  "archive\\.h" "archive_entry\\.h"
  "QProcess" "QDesktopServices" "QMessageBox" "QNetwork[A-Za-z]*" "QtNetwork/[A-Za-z]+")
list(JOIN posix_headers "|" posix_pattern)
set(control_pattern
  "(^|[^A-Za-z0-9_])((CheckBox|SpinEdit|FloatSpinEdit|ComboBox|ListBox|Label|Button|GroupBox|TabSheet|PageControl|MenuItem|Image)[0-9]+)")

set(problems)
list(LENGTH order count)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  list(GET order ${index} layer)
  list(SUBLIST order 0 ${index} below)
  list(APPEND below ${layer})
  if(layer STREQUAL "cli")
    list(REMOVE_ITEM below app)
  endif()
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/${layer}/*.cpp ${SRC}/${layer}/*.h)
  foreach(file ${files})
    if(NOT layer STREQUAL "app")
      file(STRINGS ${SRC}/${file} named REGEX "${control_pattern}")
      if(named)
        list(GET named 0 first)
        string(REGEX MATCH "${control_pattern}" ignored "${first}")
        list(APPEND problems "${file}: ${CMAKE_MATCH_2}: only app names a control")
      endif()
    endif()
    file(STRINGS ${SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "include[ \t]*[\"<]([^\">]+)[\">]")
        set(header ${CMAKE_MATCH_1})
      else()
        continue()
      endif()
      if(header MATCHES "(^|/)\\.\\./")
        list(APPEND problems "${file}: ${header} climbs out of its folder")
      elseif(header MATCHES "^([a-z]+)/")
        set(target ${CMAKE_MATCH_1})
        list(FIND order ${target} known)
        list(FIND below ${target} allowed)
        if(known GREATER -1 AND allowed EQUAL -1)
          list(JOIN below ", " names)
          list(APPEND problems "${file}: ${header}: ${layer} includes only ${names}")
        endif()
      endif()
      if(NOT layer STREQUAL "platform" AND header MATCHES "^(${posix_pattern})$")
        list(APPEND problems "${file}: <${header}>: only platform knows the system")
      endif()
      if(NOT layer MATCHES "^(app|platform)$" AND header MATCHES "^Qt(Widgets|Gui)/")
        list(APPEND problems "${file}: <${header}>: only app and platform know widgets")
      endif()
    endforeach()
  endforeach()
endforeach()

# The include loops within the layers that have none: a name's edges are the
# names of its layer whose headers its .h or .cpp includes.
set(one_way_layers run)
foreach(layer ${one_way_layers})
  file(GLOB files RELATIVE ${SRC}/${layer} ${SRC}/${layer}/*.cpp ${SRC}/${layer}/*.h)
  set(names)
  foreach(file ${files})
    string(REGEX REPLACE "\\.(cpp|h)$" "" name "${file}")
    list(APPEND names ${name})
    file(STRINGS ${SRC}/${layer}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${layer}/")
    foreach(line ${lines})
      if(line MATCHES "include[ \t]*[\"<]${layer}/([^\">]+)\\.h[\">]" AND NOT CMAKE_MATCH_1 STREQUAL name)
        list(APPEND edges_${name} ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  foreach(name ${names})
    set(reached)
    set(next ${edges_${name}})
    while(next)
      list(POP_FRONT next at)
      list(FIND reached ${at} seen)
      if(seen EQUAL -1)
        list(APPEND reached ${at})
        list(APPEND next ${edges_${at}})
      endif()
    endwhile()
    list(FIND reached ${name} back)
    if(back GREATER -1)
      list(REMOVE_ITEM reached ${name})
      set(through)
      foreach(other ${reached})
        # Only the names that lead back belong to the loop.
        set(leads 0)
        set(next ${edges_${other}})
        set(seen_here)
        while(next)
          list(POP_FRONT next at)
          if(at STREQUAL name)
            set(leads 1)
            break()
          endif()
          list(FIND seen_here ${at} seen)
          if(seen EQUAL -1)
            list(APPEND seen_here ${at})
            list(APPEND next ${edges_${at}})
          endif()
        endwhile()
        if(leads)
          list(APPEND through ${layer}/${other})
        endif()
      endforeach()
      list(SORT through)
      list(JOIN through ", " names_through)
      list(APPEND problems "${layer}/${name}: includes itself again through ${names_through}")
    endif()
  endforeach()
endforeach()

# One line per problem, "layers: FILE: ...", for the reader and the self-test.
if(problems)
  foreach(problem ${problems})
    message(NOTICE "layers: ${problem}")
  endforeach()
  list(LENGTH problems n)
  message(FATAL_ERROR "${n} lines break the layers (src/README.md)")
endif()
message(STATUS "the includes keep to the layers")

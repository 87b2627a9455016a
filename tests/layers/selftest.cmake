# The layer check itself, on a small tree made here: one file per case, each
# with one include, and the exact problems the check must report (none for
# the includes the layers allow).
#
# cmake -DDIR=<scratch folder> -DCHECK=<layers.cmake> -P selftest.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DIR OR NOT CHECK)
  message(FATAL_ERROR "selftest.cmake: DIR and CHECK are needed")
endif()

# file | include | the problem reported ("" = none)
set(cases
  "shared/a.cpp|\"platform/launcher.h\"|"
  "worker/b.cpp|\"trials/routines.h\"|"
  "cli/c.cpp|\"worker/road.h\"|"
  "cli/p.cpp|\"app/layout.h\"|cli/p.cpp: app/layout.h: cli includes only platform, shared, run, trials, worker, cli"
  "cli/q.cpp|\"shared/options.h\" // CheckBox3|cli/q.cpp: CheckBox3: only app names a control"
  "worker/r.cpp|\"shared/state.h\" // Label22 and SpinEdit2|worker/r.cpp: Label22: only app names a control"
  "app/s.cpp|\"shared/state.h\" // Label22|"
  "app/d.cpp|<QLabel>|"
  "platform/e.cpp|<unistd.h>|"
  "platform/f.cpp|<QtWidgets/QMessageBox>|"
  "worker/g.cpp|\"app/form2.h\"|worker/g.cpp: app/form2.h: worker includes only platform, shared, run, trials, worker"
  "shared/h.h|\"worker/road.h\"|shared/h.h: worker/road.h: shared includes only platform, shared"
  "shared/t.h|\"run/externalrun.h\"|shared/t.h: run/externalrun.h: shared includes only platform, shared"
  "run/u.cpp|\"shared/state.h\"|"
  "run/v.cpp|\"trials/routines.h\"|run/v.cpp: trials/routines.h: run includes only platform, shared, run"
  "run/w.cpp|<QProcess>|run/w.cpp: <QProcess>: only platform knows the system"
  "trials/x.cpp|\"run/trialrow.h\"|"
  "run/y.h|\"run/z.h\"|run/y: includes itself again through run/z"
  "run/z.cpp|\"run/y.h\"|run/z: includes itself again through run/y"
  "run/z.h|\"run/u.h\"|"
  "platform/i.cpp|<shared/state.h>|platform/i.cpp: shared/state.h: platform includes only platform"
  "trials/j.cpp|\"../app/texts.h\"|trials/j.cpp: ../app/texts.h climbs out of its folder"
  "worker/k.cpp|<sys/wait.h>|worker/k.cpp: <sys/wait.h>: only platform knows the system"
  "app/l.cpp|<QProcess>|app/l.cpp: <QProcess>: only platform knows the system"
  "shared/m.cpp|<QNetworkReply>|shared/m.cpp: <QNetworkReply>: only platform knows the system"
  "cli/n.cpp|<QtWidgets/QLabel>|cli/n.cpp: <QtWidgets/QLabel>: only app and platform know widgets"
  "worker/o.cpp|<QtGui/QImage>|worker/o.cpp: <QtGui/QImage>: only app and platform know widgets"
)

file(REMOVE_RECURSE ${DIR})
set(expected)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 path)
  list(GET parts 1 header)
  list(LENGTH parts n)
  file(WRITE ${DIR}/${path} "// case\n#include ${header}\n")
  if(n GREATER 2)
    list(GET parts 2 problem)
    if(problem)
      list(APPEND expected "${problem}")
    endif()
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${DIR} -P ${CHECK}
  RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_VARIABLE out)
file(REMOVE_RECURSE ${DIR})
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the layers:\n${out}${err}")
endif()
string(REGEX MATCHALL "layers: [^\n]+" found "${err}")
set(reported)
foreach(line ${found})
  string(REGEX REPLACE "^layers: " "" line "${line}")
  list(APPEND reported "${line}")
endforeach()
list(SORT reported)
list(SORT expected)
if(NOT reported STREQUAL expected)
  list(JOIN expected "\n  " e)
  list(JOIN reported "\n  " r)
  message(FATAL_ERROR "expected:\n  ${e}\nreported:\n  ${r}\nthe check's output:\n${err}")
endif()
message(STATUS "the layer check reports each problem of the fixture, and only those")

# Empties the tests' temporary folder before the suite (what a killed run
# left goes) and removes it after the suite, whether the tests passed or not.
# cmake -DDIR=... -DMODE=setup|cleanup -P tmpdir.cmake
file(REMOVE_RECURSE "${DIR}")
if(MODE STREQUAL "setup")
  file(MAKE_DIRECTORY "${DIR}")
endif()

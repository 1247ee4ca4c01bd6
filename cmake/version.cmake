# HEAPCELL_VERSION, the version of heapcell: that of the changelog's newest
# entry, whose first line is "heapcell (VERSION) ...". The one place that
# reads it: project() takes it from here, and so does CI, which runs this
# as a script (cmake -P cmake/version.cmake prints it) and checks
# debian/changelog against it; the tests check the README's tarball.

file(REAL_PATH ../changelog changelog BASE_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
file(STRINGS ${changelog} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^heapcell \\(([0-9]+\\.[0-9]+\\.[0-9]+)\\) ")
  message(FATAL_ERROR "changelog: the newest entry names no version: ${newest}")
endif()
set(HEAPCELL_VERSION ${CMAKE_MATCH_1})
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${HEAPCELL_VERSION})
else()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
endif()

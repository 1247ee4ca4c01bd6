# What a release of heapcell is made of, besides the program: the release
# date; the documents as installed (the docs target): the manual page, the
# changelog, and the README, the tour and the experiments as they speak of
# the installed heapcell; and the release tarball (the dist target). The
# date is that of the changelog's newest entry, whose version project()
# has (version.cmake); the manual page is heapcell.1.in with the version,
# date and paths filled in. Expects project()'s version and GNUInstallDirs.

# The date in the newest entry's trailer, as YYYY-MM-DD.
file(STRINGS changelog signed REGEX "^ -- " LIMIT_COUNT 1)
if(NOT signed MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "changelog: no date in the newest entry's trailer: ${signed}")
endif()
# Month and day as two digits each: 101 to 112, and 101 to 131, less the 1.
string(FIND "JanFebMarAprMayJunJulAugSepOctNovDec" "${CMAKE_MATCH_2}" month)
math(EXPR month "${month} / 3 + 101")
math(EXPR day "${CMAKE_MATCH_1} + 100")
string(SUBSTRING "${month}" 1 2 month)
string(SUBSTRING "${day}" 1 2 day)
set(HEAPCELL_DATE "${CMAKE_MATCH_3}-${month}-${day}")

# The learner's documents, HEAPCELL_DOCUMENTS (the README, the tour, the
# experiments and the list of words), as installed, in doc/: what is
# marked as the source tree's alone (between <!-- source --> and
# <!-- /source -->) goes, what is marked as the installed heapcell's
# (<!-- installed ... -->) shows. The README's and the tour's commands run
# the installed heapcell; the experiments build a learner's own, from the
# installed main.cpp in the examples, with g++ in place of the presets, and
# run that.
set(HEAPCELL_DOCUMENTS README.md TOUR.md EXPERIMENTS.md WORDS.md)
set(HEAPCELL_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/heapcell)
set(HEAPCELL_EXAMPLES ${CMAKE_INSTALL_FULL_DOCDIR}/examples)
set(experiment_builds
  "cmake --preset sanitize && cmake --build build/sanitize --target heapcell"
  "g++ -g -fsanitize=address -o heapcell-asan main.cpp"
  "cmake --preset release && cmake --build build/release --target heapcell"
  "g++ -g -O2 -Wall -o heapcell main.cpp"
  "cmake --workflow --preset run" "g++ -g -O2 -Wall -o heapcell main.cpp"
  "build/sanitize/heapcell" "./heapcell-asan"
  "build/release/heapcell" "./heapcell")
foreach(doc ${HEAPCELL_DOCUMENTS})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${doc})
  file(READ ${doc} text)
  foreach(mark "<!-- source -->\n;<!-- /source -->\n" "<!-- installed\n;-->\n")
    list(GET mark 0 open)
    list(GET mark 1 close)
    set(out "")
    string(FIND "${text}" "${open}" at)
    while(at GREATER_EQUAL 0)
      string(SUBSTRING "${text}" 0 ${at} before)
      string(LENGTH "${open}" skip)
      math(EXPR at "${at} + ${skip}")
      string(SUBSTRING "${text}" ${at} -1 text)
      string(FIND "${text}" "${close}" end)
      if(end LESS 0)
        message(FATAL_ERROR "${doc}: ${open} is not closed")
      endif()
      string(SUBSTRING "${text}" 0 ${end} inside)
      string(LENGTH "${close}" skip)
      math(EXPR end "${end} + ${skip}")
      string(SUBSTRING "${text}" ${end} -1 text)
      if(open MATCHES "installed")
        string(APPEND out "${before}${inside}")
      else()
        string(APPEND out "${before}")
      endif()
      string(FIND "${text}" "${open}" at)
    endwhile()
    set(text "${out}${text}")
  endforeach()
  # The source tree's gdb command, gdb/picture.py, is loaded by hand for a
  # learner's own build, and by gdb itself for the installed heapcell where
  # gdb looks for it (gdb/CMakeLists.txt).
  if(doc STREQUAL "EXPERIMENTS.md" OR NOT HEAPCELL_GDB_AUTOLOAD)
    string(REPLACE "-x gdb/picture.py" "-x ${HEAPCELL_GDB_SCRIPT}" text "${text}")
  else()
    string(REPLACE "-x gdb/picture.py " "" text "${text}")
  endif()
  if(doc STREQUAL "EXPERIMENTS.md")
    set(pairs ${experiment_builds})
    while(pairs)
      list(POP_FRONT pairs from to)
      string(REPLACE "${from}" "${to}" text "${text}")
    endwhile()
  else()
    string(REGEX REPLACE "(/[^ `]*/)?build/[a-z]+/heapcell" "${HEAPCELL_PROGRAM}" text "${text}")
  endif()
  string(REPLACE "@HEAPCELL_PROGRAM@" "${HEAPCELL_PROGRAM}" text "${text}")
  string(REPLACE "@HEAPCELL_EXAMPLES@" "${HEAPCELL_EXAMPLES}" text "${text}")
  string(REPLACE "@HEAPCELL_GDB_SCRIPT@" "${HEAPCELL_GDB_SCRIPT}" text "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/doc/${doc} "${text}")
endforeach()

find_program(HEAPCELL_GZIP gzip REQUIRED)
configure_file(heapcell.1.in heapcell.1 @ONLY)
configure_file(changelog changelog COPYONLY)
add_custom_command(OUTPUT heapcell.1.gz changelog.gz
  COMMAND ${HEAPCELL_GZIP} -9nkf heapcell.1 changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/heapcell.1 ${CMAKE_CURRENT_BINARY_DIR}/changelog)
add_custom_target(docs ALL DEPENDS heapcell.1.gz changelog.gz)

# From the commit checked out, without the Debian packaging (see
# .gitattributes).
find_program(HEAPCELL_GIT git)
set(tarball heapcell-${PROJECT_VERSION}.tar.gz)
add_custom_target(dist
  COMMAND ${HEAPCELL_GIT} -C ${CMAKE_CURRENT_SOURCE_DIR} archive --format=tar.gz
    --prefix=heapcell-${PROJECT_VERSION}/ -o ${CMAKE_CURRENT_BINARY_DIR}/${tarball} HEAD
  COMMENT "Making ${tarball} from the commit checked out"
  VERBATIM)

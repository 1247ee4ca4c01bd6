# heapcell_flags, the interface library that every program here links: the
# language level, warnings (errors with HEAPCELL_WERROR), a PIE, and the
# hardening that the toolchain takes for the target: stack protection,
# read-only relocations bound at start, a stack that is not executable, and
# fortification in optimised builds. And heapcell_dwarf, which the program
# that the debuggers read links: DWARF 4 where lldb needs it. Each
# hardening option is probed, so the same build serves every target;
# heapcell_links() is the link probe and heapcell_optimised() tells an
# optimised build, for other modules too. Expects HEAPCELL_WERROR and a
# single-configuration generator.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CheckPIESupported)

# Whether a program links with the given options without a warning. Where it
# can, the probe also runs the program; it never runs one built for another
# machine unless an emulator is given.
function(heapcell_links var)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
  set(CMAKE_REQUIRED_FLAGS "-fPIE -Werror")
  set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,--fatal-warnings ${ARGN})
  set(probe "#include <iostream>\nint main() { std::cout << 1 << std::endl; }")
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    check_cxx_source_compiles("${probe}" ${var})
  else()
    check_cxx_source_runs("${probe}" ${var})
  endif()
endfunction()

# Whether the build type's flags, and the user's, optimise: the last -O in
# them is not -O0.
function(heapcell_optimised var)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  string(REGEX MATCHALL " -O[^ ]*" levels " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
  list(POP_BACK levels level)
  if(level AND NOT level STREQUAL " -O0")
    set(${var} ON PARENT_SCOPE)
  else()
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

add_library(heapcell_flags INTERFACE)
target_compile_features(heapcell_flags INTERFACE cxx_std_17)
target_compile_options(heapcell_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow
  $<$<BOOL:${HEAPCELL_WERROR}>:-Werror>)

# Each compile option where the compiler takes it for the target without a
# warning: -fcf-protection is x86's, -mbranch-protection arm64's. The
# probes are quiet: a probe that fails, as one of those two does on every
# machine, prints "Failed", which a first build's reader takes for a fault.
# One line says what was found instead.
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_FLAGS -Werror)
set(hardening "")
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
    -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "HEAPCELL_CXX${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    target_compile_options(heapcell_flags INTERFACE ${flag})
    list(APPEND hardening ${flag})
  endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)

# Read-only relocations bound at start, and a stack that is not executable,
# which the MIPS toolchain does not give by default.
foreach(option relro now noexecstack)
  heapcell_links(HEAPCELL_LD_Z_${option} -Wl,-z,${option})
  if(HEAPCELL_LD_Z_${option})
    target_link_options(heapcell_flags INTERFACE -Wl,-z,${option})
    list(APPEND hardening -z${option})
  endif()
endforeach()
unset(CMAKE_REQUIRED_QUIET)
list(JOIN hardening " " hardening)
message(STATUS "heapcell: hardening that this toolchain takes: ${hardening}")

# Fortification needs the optimiser. A build whose flags set their own level
# (a distribution's, say) keeps it; any other optimised build gets level 2.
string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
set(flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}} ")
heapcell_optimised(optimised)
if(optimised AND NOT flags MATCHES "_FORTIFY_SOURCE")
  target_compile_definitions(heapcell_flags INTERFACE _FORTIFY_SOURCE=2)
endif()

# lldb 14, Debian 12's, finds no function nor variable in main in the DWARF 5
# that GCC 11 and 12 write by default, where main's compile unit spans
# several sections, as it does at -O2 (main is put in .text.startup): the
# unit's ranges are then in .debug_rnglists. The same lldb reads their DWARF
# 4, as gdb and valgrind do, and clang 14's DWARF 5. So a build with debug
# information by those two compilers writes DWARF 4, unless its flags choose
# a version. GCC 14 and lldb 19 (Debian 13) read each other's DWARF 5; GCC 13
# is not paired with lldb here, and keeps its default. Only the program gets
# it: the option turns debug information on, even after a -g0.
add_library(heapcell_dwarf INTERFACE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 11 AND
    CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND flags MATCHES " -g(gdb)?[1-3]? " AND
    NOT flags MATCHES " -gdwarf")
  target_compile_options(heapcell_dwarf INTERFACE -gdwarf-4)
endif()

# Every program here is a position-independent executable, asked for
# explicitly: not every toolchain makes one by default.
check_pie_supported()
set_target_properties(heapcell_flags PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)

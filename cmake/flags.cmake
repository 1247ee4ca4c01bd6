# heapcell_flags, the interface library that every program here links: the
# language level, warnings (errors with HEAPCELL_WERROR), a PIE, and the
# hardening that the toolchain takes for the target: stack protection,
# read-only relocations bound at start, a stack that is not executable, and
# fortification in optimised builds. Each hardening option is probed, so the
# same build serves every target; heapcell_links() is the link probe, for
# other modules too. Expects HEAPCELL_WERROR.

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

add_library(heapcell_flags INTERFACE)
target_compile_features(heapcell_flags INTERFACE cxx_std_17)
target_compile_options(heapcell_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow
  $<$<BOOL:${HEAPCELL_WERROR}>:-Werror>)

# Each compile option where the compiler takes it for the target without a
# warning: -fcf-protection is x86's, -mbranch-protection arm64's.
set(CMAKE_REQUIRED_FLAGS -Werror)
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
    -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "HEAPCELL_CXX${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    target_compile_options(heapcell_flags INTERFACE ${flag})
  endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)

# Read-only relocations bound at start, and a stack that is not executable,
# which the MIPS toolchain does not give by default.
foreach(option relro now noexecstack)
  heapcell_links(HEAPCELL_LD_Z_${option} -Wl,-z,${option})
  if(HEAPCELL_LD_Z_${option})
    target_link_options(heapcell_flags INTERFACE -Wl,-z,${option})
  endif()
endforeach()

# Fortification needs the optimiser. A build whose flags set their own level
# (a distribution's, say) keeps it; any other optimised build gets level 2.
function(heapcell_fortify config)
  string(TOUPPER "${config}" upper)
  set(flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
  string(REGEX MATCHALL " -O[^ ]*" levels "${flags}")
  list(POP_BACK levels level)
  if(flags MATCHES "_FORTIFY_SOURCE" OR NOT level OR level STREQUAL " -O0")
    return()
  endif()
  if(config)
    target_compile_definitions(heapcell_flags INTERFACE $<$<CONFIG:${config}>:_FORTIFY_SOURCE=2>)
  else()
    target_compile_definitions(heapcell_flags INTERFACE _FORTIFY_SOURCE=2)
  endif()
endfunction()
if(CMAKE_CONFIGURATION_TYPES)
  foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
    heapcell_fortify(${config})
  endforeach()
else()
  heapcell_fortify("${CMAKE_BUILD_TYPE}")
endif()

# Every program here is a position-independent executable, asked for
# explicitly: not every toolchain makes one by default.
check_pie_supported()
set_target_properties(heapcell_flags PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)

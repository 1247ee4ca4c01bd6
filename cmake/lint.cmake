# heapcell_lint(TARGET): with HEAPCELL_LINT, TARGET's sources are checked by
# clang-tidy (the checks in .clang-tidy) and cppcheck as they are compiled,
# and any finding fails the build. Without, it does nothing.

function(heapcell_lint target)
  if(NOT HEAPCELL_LINT)
    return()
  endif()
  find_program(HEAPCELL_CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)
  find_program(HEAPCELL_CPPCHECK NAMES cppcheck REQUIRED)
  set_target_properties(${target} PROPERTIES
    CXX_CLANG_TIDY "${HEAPCELL_CLANG_TIDY};--quiet;--warnings-as-errors=*"
    CXX_CPPCHECK "${HEAPCELL_CPPCHECK};--quiet;--enable=all;--inline-suppr;--error-exitcode=1;--suppress=missingIncludeSystem")
endfunction()

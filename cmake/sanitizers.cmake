# With HEAPCELL_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer in
# heapcell_flags, and heapcell_noleaks, an interface library that puts
# tests/fixtures/noleaks.cpp into the programs that link it: heapcell's cell
# is meant to live until exit, so no leak report for it. Without, both add
# nothing. Expects heapcell_flags (flags.cmake).

add_library(heapcell_noleaks INTERFACE)
if(HEAPCELL_SANITIZE)
  target_compile_options(heapcell_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(heapcell_flags INTERFACE -fsanitize=address,undefined)
  target_sources(heapcell_noleaks INTERFACE ${PROJECT_SOURCE_DIR}/tests/fixtures/noleaks.cpp)
endif()

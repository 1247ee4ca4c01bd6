# heapcell_static, the interface library of the static link: a static PIE,
# with unused sections dropped and relative relocations packed where the
# linker can. It starts faster than a dynamically linked build
# (doc/benchmark.md), but valgrind, ltrace and any preloaded library cannot
# see into it, so heapcell is linked this way only with HEAPCELL_STATIC; the
# benchmark links its static programs with it too. Sets
# HEAPCELL_CAN_LINK_STATIC_PIE, the probe of whether the toolchain can link
# one, and HEAPCELL_LINKED_STATIC, whether heapcell is linked so. Expects
# heapcell_links() (flags.cmake), and HEAPCELL_STATIC, HEAPCELL_SANITIZE and
# HEAPCELL_BENCH.

add_library(heapcell_static INTERFACE)
set(HEAPCELL_LINKED_STATIC OFF)
if(HEAPCELL_STATIC AND HEAPCELL_SANITIZE)
  message(STATUS "heapcell: sanitizers need a dynamic link; HEAPCELL_STATIC is ignored")
elseif(HEAPCELL_STATIC OR HEAPCELL_BENCH)
  heapcell_links(HEAPCELL_CAN_LINK_STATIC_PIE -static-pie)
  if(HEAPCELL_CAN_LINK_STATIC_PIE)
    set(HEAPCELL_LINKED_STATIC ${HEAPCELL_STATIC})
    heapcell_links(HEAPCELL_HAVE_PACKED_RELOCS -static-pie -Wl,-z,pack-relative-relocs)
    target_compile_options(heapcell_static INTERFACE -ffunction-sections -fdata-sections)
    target_link_options(heapcell_static INTERFACE -Wl,--gc-sections
      $<$<BOOL:${HEAPCELL_HAVE_PACKED_RELOCS}>:-Wl,-z,pack-relative-relocs>)
    # Last on the line, after the -pie that CMake gives every PIE: the
    # compiler driver takes the last of the two.
    target_link_libraries(heapcell_static INTERFACE -static-pie)
  else()
    message(STATUS "heapcell: this toolchain cannot link a static PIE "
      "(static libc and libstdc++, and the C library's rcrt1.o, are needed); "
      "linking dynamically")
  endif()
endif()

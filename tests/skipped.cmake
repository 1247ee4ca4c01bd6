# cmake -Ddir=DIR -P skipped.cmake: prints why each case that recorded a file
# in DIR was skipped, one line each, sorted by the case's name.
file(GLOB files "${dir}/*")
list(SORT files)
if(files)
  message("Why cases were skipped:")
endif()
foreach(f IN LISTS files)
  file(READ "${f}" why)
  string(STRIP "${why}" why)
  message("  ${why}")
endforeach()

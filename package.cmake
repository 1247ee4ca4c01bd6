# Run by cpack once it has made the Debian package: adds the Built-Using
# field, which CPack has no variable for, and builds the package again from
# the same files. dpkg-deb clamps the files' times to SOURCE_DATE_EPOCH where
# that is set, so the package stays reproducible.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${CPACK_HEAPCELL_DPKG_DEB} --raw-extract "${deb}" "${tree}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  string(STRIP "${control}" control)
  file(WRITE "${tree}/DEBIAN/control"
    "${control}\nBuilt-Using: ${CPACK_HEAPCELL_BUILT_USING}\n")
  execute_process(COMMAND ${CPACK_HEAPCELL_DPKG_DEB} --root-owner-group -Zgzip --build
      "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()

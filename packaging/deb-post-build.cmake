# Run by CPack after the packages are built (CPACK_POST_BUILD_SCRIPTS).
# The library's package gets the ldconfig trigger in place of the maintainer
# scripts that call ldconfig, which CPack writes for every library it packs,
# and is marked co-installable for several architectures (its files are in
# the multiarch folder), which CPack cannot say.
find_program(DD_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT CPACK_DD_LIBRARY_PACKAGE OR NOT name MATCHES "^${CPACK_DD_LIBRARY_PACKAGE}_")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DD_DPKG_DEB} -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  file(COPY_FILE "${CPACK_DD_TRIGGERS}" "${tree}/DEBIAN/triggers")
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "(^|\n)Multi-Arch:")
    string(STRIP "${control}" control)
    file(WRITE "${tree}/DEBIAN/control" "${control}\nMulti-Arch: same\n")
  endif()
  file(CHMOD "${tree}/DEBIAN/triggers" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND ${DD_DPKG_DEB} --root-owner-group -Zxz --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()

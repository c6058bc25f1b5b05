# The Debian package: in a build directory with every target built,
# `cpack -G DEB` packs every install() rule of the tree under /usr.
set(CPACK_PACKAGE_NAME duradud)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "DuraDudAvuv")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "DuraDudAvuv maintainers <duradud@localhost>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control of a motor-driven grating monochromator over RS-232")
# The long description; CPack puts the summary line above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The duradud command line, the simulated instrument duradud-sim, the
DuraDudAvuv Qt widget with its headers and CMake package, its Qt Designer
plugin and the duradud-demo window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The faces draw Latin text in Liberation Sans and Chinese in Noto CJK; the
# Python module and the Tango server need their interpreters.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, fonts-noto-cjk, python3, python3-tango")

# Libraries found by dpkg-shlibdeps (dpkg-dev); without it, the ones the
# binaries link, by Debian's names.
find_program(DD_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DD_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The demo and the plugin link the package's own widget library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/${CMAKE_INSTALL_LIBDIR}")
else()
  set(_dd_depends "libc6, libstdc++6, libgcc-s1")
  if(TARGET duradud_widget)
    string(APPEND _dd_depends ", libqt6core6, libqt6gui6, libqt6widgets6")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_dd_depends}")
endif()

include(CPack)

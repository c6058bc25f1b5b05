# The Debian packages, one per install component:
#   libduradudavuv1     (library)      the shared library
#   libduradudavuv-dev  (development)  headers, CMake package, the .so link
#   duradud             (programs)     command line, simulator, demo, Designer plugin
#   python3-duradud     (python)       the Python module
#   duradud-tango       (tango)        the Tango device server and its systemd unit
# Built with CPack from a build configured with CMAKE_INSTALL_PREFIX=/usr and
# every target built:  cd <build> && cpack -G DEB
# Each package gets the copyright file, the changelog and its programs' manual
# pages; the files are in packaging/.

set(DD_DEB_MAINTAINER "DuraDudAvuv developers <maintainers@duradudavuv.org>")
set(DD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Which components this build has, and the package of each.
set(DD_DEB_COMPONENTS programs)
set(DD_DEB_PACKAGE_programs duradud)
if(TARGET duradud_widget)
  list(APPEND DD_DEB_COMPONENTS library development)
  set(DD_DEB_PACKAGE_library libduradudavuv${PROJECT_VERSION_MAJOR})
  set(DD_DEB_PACKAGE_development libduradudavuv-dev)
endif()
if(TARGET _duradud)
  list(APPEND DD_DEB_COMPONENTS python)
  set(DD_DEB_PACKAGE_python python3-duradud)
endif()
if(TARGET duradud_tango)
  list(APPEND DD_DEB_COMPONENTS tango)
  set(DD_DEB_PACKAGE_tango duradud-tango)
endif()

# Debian keeps manual pages and changelogs compressed, without time stamps.
find_program(DD_GZIP gzip REQUIRED)
set(DD_DEB_GZ_FILES)
function(dd_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${DD_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(DD_DEB_GZ_FILES ${DD_DEB_GZ_FILES} ${output} PARENT_SCOPE)
endfunction()

# The manual pages, each with its program's component.
set(DD_MAN_PAGES duradud programs duradud-sim programs)
if(TARGET duradud-demo)
  list(APPEND DD_MAN_PAGES duradud-demo programs)
endif()
if(TARGET duradud_tango)
  list(APPEND DD_MAN_PAGES duradud-tango tango)
endif()
set(DD_MAN_DIR ${PROJECT_BINARY_DIR}/man)
while(DD_MAN_PAGES)
  list(POP_FRONT DD_MAN_PAGES page component)
  dd_gzip(${PROJECT_SOURCE_DIR}/docs/${page}.1 ${DD_MAN_DIR}/${page}.1.gz)
  install(FILES ${DD_MAN_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endwhile()

# The changelog's newest entry must be this version.
file(STRINGS ${DD_PACKAGING_DIR}/changelog _dd_changelog_top LIMIT_COUNT 1)
if(NOT _dd_changelog_top MATCHES "^duradud \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}: ${_dd_changelog_top}")
endif()
# Packages named for a version carry Debian's changelog as changelog.gz.
dd_gzip(${DD_PACKAGING_DIR}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
foreach(component IN LISTS DD_DEB_COMPONENTS)
  set(_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DD_DEB_PACKAGE_${component}})
  install(FILES ${DD_PACKAGING_DIR}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${_doc} COMPONENT ${component})
  if(EXISTS ${DD_PACKAGING_DIR}/${DD_DEB_PACKAGE_${component}}.lintian-overrides)
    install(FILES ${DD_PACKAGING_DIR}/${DD_DEB_PACKAGE_${component}}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      RENAME ${DD_DEB_PACKAGE_${component}} COMPONENT ${component})
  endif()
endforeach()
add_custom_target(duradud_package_docs ALL DEPENDS ${DD_DEB_GZ_FILES})

# Every install rule belongs to a package.
get_cmake_property(_dd_components COMPONENTS)
foreach(component IN LISTS _dd_components)
  if(NOT component IN_LIST DD_DEB_COMPONENTS)
    message(FATAL_ERROR "install component '${component}' belongs to no Debian package (cmake/Packaging.cmake)")
  endif()
endforeach()

# The Designer plugin's check: loads it the way Designer does.
if(TARGET duradud_designer)
  find_package(Qt6 REQUIRED COMPONENTS Widgets UiPlugin)
  add_executable(duradud-plugin-check ${DD_PACKAGING_DIR}/plugin_check.cpp)
  target_link_libraries(duradud-plugin-check PRIVATE Qt6::Widgets Qt6::UiPlugin)
endif()

set(CPACK_PACKAGE_NAME duradud)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "DuraDudAvuv developers")
set(CPACK_PACKAGE_CONTACT "${DD_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${DD_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DD_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE duradud)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Only the library has a soname; dependents then ask for this version or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The ldconfig trigger in place of CPack's maintainer scripts.
set(CPACK_POST_BUILD_SCRIPTS ${DD_PACKAGING_DIR}/deb-post-build.cmake)
set(CPACK_DD_LIBRARY_PACKAGE "${DD_DEB_PACKAGE_library}")
# Only a build for the prefix /usr is packed.
set(CPACK_PROJECT_CONFIG_FILE ${DD_PACKAGING_DIR}/cpack-config.cmake)
set(CPACK_DD_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DD_TRIGGERS ${DD_PACKAGING_DIR}/libduradudavuv.triggers)

# Libraries found by dpkg-shlibdeps (dpkg-dev), the package's own through its
# shlibs; the library's package is named as well, so that the right version is
# asked for in any case.
find_program(DD_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DD_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/ui")
endif()
set(_dd_same "(= ${PROJECT_VERSION})")
set(_dd_cxx "libc6, libstdc++6, libgcc-s1")

foreach(component IN LISTS DD_DEB_COMPONENTS)
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${DD_DEB_PACKAGE_${component}})
  set(CPACK_DEBIAN_${C}_FILE_NAME DEB-DEFAULT)
endforeach()

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "Qt widget for grating monochromators - shared library
DuraDudAvuv runs a motor-driven grating monochromator over one RS-232 serial
line: wavelength moves, grating changes, filter wheel, double exit port, the
instrument's parameters and their backup files.
.
This package holds the shared library: the component and its Qt widget, for
programs built against it.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_RECOMMENDS "fonts-liberation2, fonts-noto-cjk")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${DD_DEB_PACKAGE_library} ${_dd_same}, qt6-base-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Qt widget for grating monochromators - development files
DuraDudAvuv runs a motor-driven grating monochromator over one RS-232 serial
line: wavelength moves, grating changes, filter wheel, double exit port, the
instrument's parameters and their backup files.
.
This package holds what a program needs to place the widget on its windows:
the C++ headers, the CMake package (find_package(DuraDudAvuv), target
DuraDudAvuv::Widget) and the link to the shared library.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "fonts-liberation2, fonts-noto-cjk")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "python3-duradud, duradud-tango")
if(TARGET duradud_widget)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "${DD_DEB_PACKAGE_library} ${_dd_same}")
endif()
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "control a grating monochromator from the command line or a window
DuraDudAvuv runs a motor-driven grating monochromator over one RS-232 serial
line: wavelength moves, grating changes, filter wheel, double exit port, the
instrument's parameters and their backup files.
.
This package holds:
 * duradud, the command line: identify the instrument, run to a wavelength,
   scan, change grating, save and restore the parameters, and a shell for
   scripts;
 * duradud-sim, a simulated instrument on a pseudo-terminal, to try
   everything without hardware;
 * duradud-demo, the widget in a window;
 * the widget's plugin for Qt Designer.
Each user's preset wavelength lists are kept in ~/.local/share/duradud.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The extension is built for this one interpreter version.
if(TARGET _duradud)
  get_directory_property(_dd_py_major DIRECTORY python DEFINITION Python_VERSION_MAJOR)
  get_directory_property(_dd_py_minor DIRECTORY python DEFINITION Python_VERSION_MINOR)
  math(EXPR _dd_py_next "${_dd_py_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${_dd_py_major}.${_dd_py_minor}~), python3 (<< ${_dd_py_major}.${_dd_py_next})")
endif()
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for grating monochromators
DuraDudAvuv runs a motor-driven grating monochromator over one RS-232 serial
line: wavelength moves, grating changes, filter wheel, double exit port, the
instrument's parameters and their backup files.
.
This package holds the Python 3 module duradud: a Monochromator object that
opens a serial port (or a built-in simulated instrument), moves, stops and
reads the instrument, from scripts or notebooks.")

set(CPACK_DEBIAN_TANGO_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_TANGO_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_TANGO_PACKAGE_DEPENDS "python3, python3-tango, ${DD_DEB_PACKAGE_python} ${_dd_same}")
set(CPACK_DEBIAN_TANGO_DESCRIPTION "Tango device server for grating monochromators
DuraDudAvuv runs a motor-driven grating monochromator over one RS-232 serial
line: wavelength moves, grating changes, filter wheel, double exit port, the
instrument's parameters and their backup files.
.
This package holds duradud-tango, a Tango device server with one device per
instrument (wavelength, energy and wavenumber attributes, grating, stop and
abort commands, events), and a systemd unit, duradud-tango@.service, that
starts one server instance per instance name on sites without Starter.")

include(CPack)

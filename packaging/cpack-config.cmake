# Read by CPack before it packs anything (CPACK_PROJECT_CONFIG_FILE).
# A build configured for a prefix other than /usr has its library and Python
# folders laid out for that prefix, wrong under /usr: refused.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DD_INSTALL_PREFIX MATCHES "^/usr/?$")
  message(FATAL_ERROR "Debian packages: configure the build with -DCMAKE_INSTALL_PREFIX=/usr "
    "(this one installs to ${CPACK_DD_INSTALL_PREFIX}; its library and Python folders would be wrong under /usr)")
endif()

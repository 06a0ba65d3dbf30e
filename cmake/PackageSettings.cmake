# Read by cpack before it makes any package or the source release (CPACK_PROJECT_CONFIG_FILE),
# once for each generator, which CPACK_GENERATOR names.
# Every time in them is the release date, or SOURCE_DATE_EPOCH when the caller sets one: cpack
# and rpmbuild, which it starts, both read it from the environment.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TERMFLAG_RELEASE_EPOCH})
endif()

# Which install components go into each package, all of them into the one package file: the .deb
# takes "debian" (the zsh completion where Debian's zsh looks, and the lintian override), the
# RPM "zsh_site_functions" instead, as `cmake --install` does.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL termflag debian)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL termflag zsh_site_functions)
endif()
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  set(CPACK_${CPACK_GENERATOR}_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()

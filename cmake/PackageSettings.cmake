# Read by cpack before it makes any package or the source release (CPACK_PROJECT_CONFIG_FILE).
# Every time in them is the release date, or SOURCE_DATE_EPOCH when the caller sets one: cpack
# and rpmbuild, which it starts, both read it from the environment.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TERMFLAG_RELEASE_EPOCH})
endif()

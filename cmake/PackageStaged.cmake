# Run by cpack once the files are installed into its staging directory (CPACK_PRE_BUILD_SCRIPTS).
# The installed files keep the times they had in the checkout. rpmbuild brings every time later
# than SOURCE_DATE_EPOCH down to it, but leaves earlier ones, so the files are made newer first
# and then all end up at that one time.
if(CPACK_GENERATOR STREQUAL "RPM")
  file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
  if(staged)
    file(TOUCH_NOCREATE ${staged})
  endif()
endif()

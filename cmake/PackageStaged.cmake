# Run by cpack once the files are installed into its staging directory (CPACK_PRE_BUILD_SCRIPTS).
if(CPACK_GENERATOR STREQUAL "RPM")
  # The RPM takes its directories' modes from the staging directory, where they follow the
  # umask (rwx------ under 077): installed where they do not exist yet, they would be created
  # so. They are made rwxr-xr-x, as the .deb's are when it is packed again.
  file(GLOB_RECURSE staged_directories LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(FILTER staged_directories EXCLUDE REGEX "^$")
  foreach(entry IN LISTS staged_directories)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  # The installed files keep the times they had in the checkout. rpmbuild brings every time
  # later than SOURCE_DATE_EPOCH down to it, but leaves earlier ones, so the files are made
  # newer first and then all end up at that one time.
  file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
  if(staged)
    file(TOUCH_NOCREATE ${staged})
  endif()
endif()

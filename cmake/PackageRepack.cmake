# Run by cpack on the packages it has made, before it copies them out (CPACK_POST_BUILD_SCRIPTS).
# Two things in them would still depend on the machine that built them:
# - the source release lists its files in the order the filesystem returns them, and with the
#   modes of the checkout, which follow the umask;
# - the .deb's Installed-Size adds up the sizes of directories, which differ from one filesystem
#   to another, and the modes of its ar members follow the umask.
# So both are unpacked and packed again: the release in sorted order with the modes made
# rw-r--r-- or rwxr-xr-x, the .deb by dpkg-deb, with Installed-Size counted as dpkg-gencontrol
# counts it (a file's size in KiB rounded up, 1 for every directory).

function(termflag_normalise_modes tree)
  execute_process(COMMAND chmod -R u=rwX,go=rX "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "chmod -R u=rwX,go=rX ${tree} failed")
  endif()
endfunction()

function(termflag_repack_source package)
  set(tree "${package}.d")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${tree}")
  termflag_normalise_modes("${tree}")
  # Only files, in sorted order: a directory would bring its entries in the filesystem's order.
  file(GLOB_RECURSE files RELATIVE "${tree}" LIST_DIRECTORIES false "${tree}/*")
  list(JOIN files "\n" listing)
  file(WRITE "${tree}.list" "${listing}\n")
  file(REMOVE "${package}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${package}" --format=gnutar
                          "--files-from=${tree}.list"
                  WORKING_DIRECTORY "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not pack ${package} again")
  endif()
  file(REMOVE_RECURSE "${tree}" "${tree}.list")
endfunction()

function(termflag_repack_deb package)
  find_program(TERMFLAG_DPKG_DEB dpkg-deb)
  if(NOT TERMFLAG_DPKG_DEB)
    message(STATUS "dpkg-deb not found: ${package} is left as CPack made it, with an "
            "Installed-Size that depends on the filesystem")
    return()
  endif()
  set(tree "${package}.d")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${TERMFLAG_DPKG_DEB}" --raw-extract "${package}" "${tree}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
  endif()
  termflag_normalise_modes("${tree}")
  set(kib 1)  # the top directory
  file(GLOB_RECURSE entries RELATIVE "${tree}" LIST_DIRECTORIES true "${tree}/*")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK "${tree}/${entry}")
      file(READ_SYMLINK "${tree}/${entry}" target)
      string(LENGTH "${target}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    elseif(IS_DIRECTORY "${tree}/${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${tree}/${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]+\n" "\\1Installed-Size: ${kib}\n" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  file(REMOVE "${package}")
  execute_process(COMMAND "${TERMFLAG_DPKG_DEB}" --root-owner-group -Zgzip -z9 --build "${tree}" "${package}"
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not pack ${package} again")
  endif()
  file(REMOVE_RECURSE "${tree}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    termflag_repack_deb("${package}")
  elseif(package MATCHES "\\.tar\\.gz$")
    termflag_repack_source("${package}")
  endif()
endforeach()

# The documents installed with the program, made at configure time: the man page and the
# changelog (from NEWS.md); the copyright file is packaging/debian/copyright as it is. The man
# page and the changelog are shipped compressed, as Debian wants them, and the install rules take
# them from termflag_man_page and termflag_changelog. The Debian and RPM changelogs made here as
# well are what packaging/debian/changelog and the RPM build file's %changelog must say (a test
# compares them).
include(${CMAKE_CURRENT_LIST_DIR}/TermflagRelease.cmake)

set(doc ${CMAKE_CURRENT_BINARY_DIR}/doc)
configure_file(doc/termflag.1.in ${doc}/termflag.1 @ONLY)
set(termflag_copyright ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/copyright)
termflag_write_changelogs(${CMAKE_CURRENT_SOURCE_DIR}/NEWS.md ${PROJECT_VERSION}
                          ${TERMFLAG_RELEASE_DATE} "${TERMFLAG_CONTACT}" ${doc}/changelog
                          ${doc}/debian-changelog ${doc}/rpm-changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS NEWS.md)

# gzip -n leaves out the name and time stamp, so the result does not change from one build to
# the next.
find_program(TERMFLAG_GZIP gzip)
set(gzip_command "")  # the gzip to compress with, once it is known to understand -9n
if(TERMFLAG_GZIP)
  execute_process(COMMAND ${TERMFLAG_GZIP} -9n -c ${termflag_copyright} OUTPUT_QUIET
                  ERROR_QUIET RESULT_VARIABLE gzip_status)
  if(gzip_status EQUAL 0)
    set(gzip_command ${TERMFLAG_GZIP})
  endif()
endif()
if(NOT gzip_command)
  message(STATUS "No gzip that understands -9n: the man page and changelog are installed uncompressed")
endif()
set(compressed_docs "")
function(termflag_doc_file name out_installed)
  if(gzip_command)
    set(copy ${doc}/gz/${name})
    add_custom_command(OUTPUT ${copy}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${doc}/${name} ${copy}
                       COMMAND ${gzip_command} -9nf ${copy}
                       DEPENDS ${doc}/${name} VERBATIM)
    set(compressed_docs ${compressed_docs} ${copy}.gz PARENT_SCOPE)
    set(${out_installed} ${copy}.gz PARENT_SCOPE)
  else()
    set(${out_installed} ${doc}/${name} PARENT_SCOPE)
  endif()
endfunction()
termflag_doc_file(termflag.1 termflag_man_page)
termflag_doc_file(changelog termflag_changelog)
add_custom_target(termflag_docs ALL DEPENDS ${compressed_docs})

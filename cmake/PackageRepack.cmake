# Run by cpack on the packages it has made, before it copies them out (CPACK_POST_BUILD_SCRIPTS).
# Things in them would still depend on the machine and the tree that built them:
# - CPack's source release holds whatever lies in the tree (an in-tree build directory, a
#   packager's debian/), lists its files in the order the filesystem returns them, and keeps
#   their modes (which follow the umask) and their owner (the builder);
# - the .deb's Installed-Size adds up the sizes of directories, which differ from one filesystem
#   to another, and the modes of its ar members follow the umask.
# So the release is made again from the list of the project's files, and the .deb is unpacked
# and packed again by dpkg-deb, with Installed-Size counted as dpkg-gencontrol counts it (a
# file's size in KiB rounded up, 1 for every directory).

function(termflag_normalise_modes tree)
  execute_process(COMMAND chmod -R u=rwX,go=rX "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "chmod -R u=rwX,go=rX ${tree} failed")
  endif()
endfunction()

# Sets out_regex to a regular expression that matches the paths (relative to the top of the tree)
# that a .gitignore line names. Only what git's patterns mean for a plain file list is read: a
# leading / anchors the pattern at the top, a trailing / makes it name a directory, * and ?
# match within one path component, and a pattern without / matches in any directory.
function(termflag_gitignore_regex line out_regex)
  set(anchored 0)
  set(directory 0)
  if(line MATCHES "/$")
    set(directory 1)
    string(REGEX REPLACE "/$" "" line "${line}")
  endif()
  if(line MATCHES "/")
    set(anchored 1)
    string(REGEX REPLACE "^/" "" line "${line}")
  endif()
  string(REGEX REPLACE "([][+.^$|(){}\\])" "\\\\\\1" regex "${line}")
  string(REPLACE "*" "[^/]*" regex "${regex}")
  string(REPLACE "?" "[^/]" regex "${regex}")
  if(anchored)
    set(regex "^${regex}")
  else()
    set(regex "(^|/)${regex}")
  endif()
  if(directory)
    string(APPEND regex "/")
  else()
    string(APPEND regex "(/|$)")
  endif()
  set(${out_regex} "${regex}" PARENT_SCOPE)
endfunction()

# Sets out_files to the project's files, sorted, relative to source: in a git checkout (whose
# top is source) the files git tracks, as `git archive` gives them; otherwise, as in an
# unpacked release, every file but version control, build directories (any directory that
# holds a CMakeCache.txt, and the build[...] directories .gitignore names), a packager's
# debian/ and quilt's .pc/, and what .gitignore names.
function(termflag_project_files source out_files)
  find_program(TERMFLAG_GIT git)
  # A checkout that another user owns is still this project's: git would otherwise refuse to
  # read it ("dubious ownership") and the release would silently be the tree's files instead.
  set(git "${TERMFLAG_GIT}" -c "safe.directory=${source}" -C "${source}")
  if(TERMFLAG_GIT)
    execute_process(COMMAND ${git} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE status)
  endif()
  if(TERMFLAG_GIT AND status EQUAL 0 AND top)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${source}" real_source)
  endif()
  if(TERMFLAG_GIT AND status EQUAL 0 AND top STREQUAL real_source)
    execute_process(COMMAND ${git} ls-files OUTPUT_VARIABLE listing
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "git ls-files failed in ${source}")
    endif()
    string(REGEX REPLACE "\n$" "" listing "${listing}")
    string(REPLACE "\n" ";" files "${listing}")
    set(kept "")
    foreach(file IN LISTS files)
      if(file MATCHES "^\"")
        message(FATAL_ERROR "${source}: git quotes the file name ${file}; the release cannot hold it")
      endif()
      # A file deleted but not yet committed as such is not in the tree to pack.
      if(EXISTS "${source}/${file}" OR IS_SYMLINK "${source}/${file}")
        list(APPEND kept "${file}")
      endif()
    endforeach()
    set(files "${kept}")
  else()
    file(GLOB_RECURSE files RELATIVE "${source}" LIST_DIRECTORIES false "${source}/*")
    set(excluded "^\\.git(/|$)" "^debian/" "^\\.pc/")
    file(GLOB_RECURSE caches RELATIVE "${source}" LIST_DIRECTORIES false "${source}/*CMakeCache.txt")
    foreach(cache IN LISTS caches)
      if(cache MATCHES "(^|/)CMakeCache\\.txt$")
        get_filename_component(build_dir "${cache}" DIRECTORY)
        if(build_dir STREQUAL "")
          message(FATAL_ERROR "${source} is itself a build directory: no release can be made of it")
        endif()
        string(REGEX REPLACE "([][+.*?^$|(){}\\])" "\\\\\\1" build_dir "${build_dir}")
        list(APPEND excluded "^${build_dir}/")
      endif()
    endforeach()
    if(EXISTS "${source}/.gitignore")
      file(STRINGS "${source}/.gitignore" lines)
      foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*(#|$)")
          continue()
        elseif(line MATCHES "^!")
          message(FATAL_ERROR "${source}/.gitignore: a negated pattern is not understood here: ${line}")
        endif()
        termflag_gitignore_regex("${line}" regex)
        list(APPEND excluded "${regex}")
      endforeach()
    endif()
    foreach(regex IN LISTS excluded)
      list(FILTER files EXCLUDE REGEX "${regex}")
    endforeach()
  endif()
  list(SORT files)
  set(${out_files} "${files}" PARENT_SCOPE)
endfunction()

# Makes the source release anew from the project's files, sorted, owned by root (0/0),
# rw-r--r-- or rwxr-xr-x, all at SOURCE_DATE_EPOCH, with GNU tar and gzip -n.
function(termflag_repack_source package)
  set(source "${CPACK_TERMFLAG_SOURCE_DIR}")
  termflag_project_files("${source}" files)
  if(NOT files)
    message(FATAL_ERROR "no files to make the source release of in ${source}")
  endif()
  list(JOIN files "\n" listing)
  file(WRITE "${package}.list" "${listing}\n")
  find_program(TERMFLAG_TAR NAMES gtar tar)
  find_program(TERMFLAG_GZIP gzip)
  if(TERMFLAG_TAR)
    execute_process(COMMAND "${TERMFLAG_TAR}" --version OUTPUT_VARIABLE tar_version ERROR_QUIET)
  endif()
  if(NOT tar_version MATCHES "GNU tar" OR NOT TERMFLAG_GZIP)
    message(FATAL_ERROR "the source release is made with GNU tar and gzip, and one is missing")
  endif()
  get_filename_component(name "${package}" NAME)
  string(REGEX REPLACE "\\.tar\\.gz$" "" name "${name}")
  file(REMOVE "${package}")
  execute_process(COMMAND "${TERMFLAG_TAR}" -C "${source}" --create --file=- --format=gnu
                          --no-recursion --verbatim-files-from "--files-from=${package}.list"
                          "--transform=s,^,${name}/," --owner=root:0 --group=root:0
                          --mode=u=rwX,go=rX "--mtime=@$ENV{SOURCE_DATE_EPOCH}"
                  COMMAND "${TERMFLAG_GZIP}" -9n
                  OUTPUT_FILE "${package}" RESULTS_VARIABLE statuses)
  if(NOT statuses MATCHES "^0;0$")
    message(FATAL_ERROR "could not make the source release ${package} (${statuses})")
  endif()
  file(REMOVE "${package}.list")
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

# Makes the source release, run by the package_source target:
#   cmake -DSOURCE=DIR -DNAME=termflag-VERSION -DOUTPUT=FILE.tar.gz -DEPOCH=SECONDS -P SourceRelease.cmake
# In a git checkout (whose top is SOURCE) it is `git archive` of HEAD: the files committed there,
# dated the commit, owned by root, rw-r--r-- or rwxr-xr-x. Outside one, as in an unpacked
# release, it is the tree's files but version control, build directories (any directory that
# holds a CMakeCache.txt), a packager's debian/ and quilt's .pc/, and what .gitignore names,
# packed the same way with GNU tar in sorted order and dated EPOCH (SOURCE_DATE_EPOCH if set).
# Either way gzip -n leaves the time and name out of the compressed file.
foreach(variable SOURCE NAME OUTPUT EPOCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "SourceRelease.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(EPOCH "$ENV{SOURCE_DATE_EPOCH}")
endif()
find_program(TERMFLAG_GZIP gzip)
if(NOT TERMFLAG_GZIP)
  message(FATAL_ERROR "the source release is compressed with gzip, which is not installed")
endif()
file(REMOVE "${OUTPUT}")

# A checkout that another user owns is still this project's: git would otherwise refuse to read
# it ("dubious ownership") and the release would silently be the tree's files instead.
find_program(TERMFLAG_GIT git)
set(top "")
if(TERMFLAG_GIT)
  set(git "${TERMFLAG_GIT}" -c "safe.directory=${SOURCE}" -C "${SOURCE}")
  execute_process(COMMAND ${git} rev-parse --show-toplevel OUTPUT_VARIABLE top
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0 AND top)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE}" real_source)
    if(NOT top STREQUAL real_source)
      set(top "")  # a tree that lies inside another project's checkout
    endif()
  else()
    set(top "")
  endif()
endif()

if(top)
  execute_process(COMMAND ${git} status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(changed)
    message(WARNING "${SOURCE} has changes that are not committed: the release is HEAD, "
            "without them")
  endif()
  execute_process(COMMAND ${git} -c tar.umask=022 archive --format=tar "--prefix=${NAME}/" HEAD
                  COMMAND "${TERMFLAG_GZIP}" -9n
                  OUTPUT_FILE "${OUTPUT}" RESULTS_VARIABLE statuses)
  if(NOT statuses MATCHES "^0;0$")
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "git archive of ${SOURCE} failed (${statuses})")
  endif()
  return()
endif()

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

file(GLOB_RECURSE files RELATIVE "${SOURCE}" LIST_DIRECTORIES false "${SOURCE}/*")
set(excluded "^\\.git(/|$)" "^debian/" "^\\.pc/")
file(GLOB_RECURSE caches RELATIVE "${SOURCE}" LIST_DIRECTORIES false "${SOURCE}/*CMakeCache.txt")
foreach(cache IN LISTS caches)
  if(cache MATCHES "(^|/)CMakeCache\\.txt$")
    get_filename_component(build_dir "${cache}" DIRECTORY)
    if(build_dir STREQUAL "")
      message(FATAL_ERROR "${SOURCE} is itself a build directory: no release can be made of it")
    endif()
    string(REGEX REPLACE "([][+.*?^$|(){}\\])" "\\\\\\1" build_dir "${build_dir}")
    list(APPEND excluded "^${build_dir}/")
  endif()
endforeach()
if(EXISTS "${SOURCE}/.gitignore")
  file(STRINGS "${SOURCE}/.gitignore" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    elseif(line MATCHES "^!")
      message(FATAL_ERROR "${SOURCE}/.gitignore: a negated pattern is not understood here: ${line}")
    endif()
    termflag_gitignore_regex("${line}" regex)
    list(APPEND excluded "${regex}")
  endforeach()
endif()
foreach(regex IN LISTS excluded)
  list(FILTER files EXCLUDE REGEX "${regex}")
endforeach()
if(NOT files)
  message(FATAL_ERROR "no files to make the source release of in ${SOURCE}")
endif()
list(SORT files)
list(JOIN files "\n" listing)
file(WRITE "${OUTPUT}.list" "${listing}\n")

find_program(TERMFLAG_TAR NAMES gtar tar)
if(TERMFLAG_TAR)
  execute_process(COMMAND "${TERMFLAG_TAR}" --version OUTPUT_VARIABLE tar_version ERROR_QUIET)
endif()
if(NOT tar_version MATCHES "GNU tar")
  message(FATAL_ERROR "outside a git checkout the source release is made with GNU tar, which is missing")
endif()
execute_process(COMMAND "${TERMFLAG_TAR}" -C "${SOURCE}" --create --file=- --format=gnu
                        --no-recursion --verbatim-files-from "--files-from=${OUTPUT}.list"
                        "--transform=s,^,${NAME}/," --owner=root:0 --group=root:0
                        --mode=u=rwX,go=rX "--mtime=@${EPOCH}"
                COMMAND "${TERMFLAG_GZIP}" -9n
                OUTPUT_FILE "${OUTPUT}" RESULTS_VARIABLE statuses)
file(REMOVE "${OUTPUT}.list")
if(NOT statuses MATCHES "^0;0$")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "could not make the source release ${OUTPUT} (${statuses})")
endif()

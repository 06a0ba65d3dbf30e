# The packages CPack makes (.deb, .rpm) and the source release (package_source). The version
# comes from project() through CPack's defaults, and so does the /usr prefix of the .deb and
# .rpm (setting it would move the source release's files as well).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME termflag)
set(CPACK_PACKAGE_CONTACT "${TERMFLAG_CONTACT}")
set(CPACK_PACKAGE_VENDOR "The termflag developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/description.txt)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
if(NOT TERMFLAG_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_CHANGELOG_FILE ${doc}/rpm-changelog)
# The same files as the .deb: no /usr/lib/.build-id links. Of the directories, the RPM owns only
# its own, /usr/share/doc/termflag: the man directories belong to the system, and those of the
# completions to the shells' packages. The build time and every file's time are SOURCE_DATE_EPOCH (set by
# cmake/PackageSettings.cmake), and the build host is not the builder's name.
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${TERMFLAG_CONTACT}\n%define _build_id_links none"
    "\n%define _buildhost reproducible\n%define source_date_epoch_from_changelog 0"
    "\n%define use_source_date_epoch_as_buildtime 1\n%define clamp_mtime_to_source_date_epoch 1")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1
    /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/zsh
    /usr/share/zsh/site-functions /usr/share/fish /usr/share/fish/vendor_completions.d)

# CPack would name the build machine's architecture (dpkg --print-architecture, uname -m); the
# packages carry the one the compiler builds for, from its GNU triplet (aarch64-linux-gnu,
# arm-linux-gnueabihf), in each format's own spelling: dpkg-architecture knows Debian's, and
# RPM's is the triplet's processor but for two that RPM spells its own way.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -dumpmachine
                OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
find_program(TERMFLAG_DPKG_ARCHITECTURE dpkg-architecture)
if(triplet AND TERMFLAG_DPKG_ARCHITECTURE AND NOT DEFINED CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  # It warns when the triplet is not the build machine's default compiler's: that is the point.
  execute_process(COMMAND ${TERMFLAG_DPKG_ARCHITECTURE} -t ${triplet} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE deb_architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(deb_architecture)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_architecture})
  endif()
endif()
string(REGEX REPLACE "-.*" "" rpm_architecture "${triplet}")
if(rpm_architecture STREQUAL "powerpc64le")
  set(rpm_architecture ppc64le)
elseif(rpm_architecture MATCHES "^arm" AND triplet MATCHES "hf$")
  set(rpm_architecture armv7hl)
endif()
if(rpm_architecture AND NOT DEFINED CPACK_RPM_PACKAGE_ARCHITECTURE)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${rpm_architecture})
endif()
if(NOT triplet)
  message(WARNING "${CMAKE_CXX_COMPILER} -dumpmachine names no target: the packages will name "
          "the build machine's architecture unless CPACK_DEBIAN_PACKAGE_ARCHITECTURE and "
          "CPACK_RPM_PACKAGE_ARCHITECTURE are set")
endif()

# Two builds of the same sources make the same packages, byte for byte, wherever and whenever
# they run: times from the release date (cmake/PackageSettings.cmake), fixed modes for the
# directories that the packages create, and the repairs that CPack cannot be told to make
# (cmake/PackageStaged.cmake, cmake/PackageRepack.cmake).
termflag_date_epoch(${TERMFLAG_RELEASE_DATE} CPACK_TERMFLAG_RELEASE_EPOCH)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageSettings.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStaged.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageRepack.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The source release: the project's files and nothing else, the same whoever builds it and
# whatever else lies in the tree. cmake/PackageRepack.cmake makes it anew from the list of the
# files (git's, in a checkout); CPack's own copy of the tree leaves out only what is cheap to
# name, so that it does not copy build directories for nothing.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(CPACK_TERMFLAG_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" top "${CMAKE_CURRENT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${top}/(\\.git|\\.pc|debian|build[^/]*|obj-[^/]*|corpus-work)(/|$)")
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" bin "${CMAKE_CURRENT_BINARY_DIR}")
list(APPEND CPACK_SOURCE_IGNORE_FILES "^${bin}/")
include(CPack)

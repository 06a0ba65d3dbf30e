# The source release, termflag-VERSION.tar.gz in the build directory, made by
# `cmake --build build --target package_source` (cmake/SourceRelease.cmake says how). The
# packages are made from it by each distribution's own tools: rpmbuild -ta with the RPM build
# file it carries, and dpkg-buildpackage with its packaging/debian as debian/.
termflag_date_epoch(${TERMFLAG_RELEASE_DATE} termflag_release_epoch)
set(termflag_release ${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
add_custom_target(package_source
                  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}
                          -DNAME=${PROJECT_NAME}-${PROJECT_VERSION} -DOUTPUT=${termflag_release}
                          -DEPOCH=${termflag_release_epoch} -P ${CMAKE_CURRENT_LIST_DIR}/SourceRelease.cmake
                  COMMENT "Making the source release ${termflag_release}" VERBATIM)

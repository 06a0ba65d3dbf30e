# Release notes and dates for the packages, made at configure time from NEWS.md so that the
# notes are written once and builds do not depend on the clock.

# Sets out_epoch to the seconds from 1970-01-01 to midnight UTC of an ISO date, the time the
# packages give their files and their build unless the caller sets SOURCE_DATE_EPOCH.
function(termflag_date_epoch iso_date out_epoch)
  if(NOT iso_date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    message(FATAL_ERROR "not a YYYY-MM-DD date: '${iso_date}'")
  endif()
  execute_process(COMMAND date -u -d "${iso_date}" +%s OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "date -u -d '${iso_date}' +%s cannot read the date (GNU date is needed)")
  endif()
  set(${out_epoch} ${epoch} PARENT_SCOPE)
endfunction()

# Sets out to midnight UTC of an ISO date in a string(TIMESTAMP) format, which always names
# days and months in English. string(TIMESTAMP) tells the time of SOURCE_DATE_EPOCH when that
# is set, so it is set to the date for the call.
function(termflag_format_date iso_date format out)
  termflag_date_epoch(${iso_date} epoch)
  set(caller_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP formatted "${format}" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${caller_epoch}")
  set(${out} "${formatted}" PARENT_SCOPE)
endfunction()

# Writes a changelog in Debian's form to deb_out (the upstream one, versions as released), the
# Debian package's to debian_out (each version with the package revision -1), and the body of an
# RPM %changelog to rpm_out, one entry for each release in news_file, and fails unless the newest
# entry is this version and date.
function(termflag_write_changelogs news_file version release_date contact deb_out debian_out
         rpm_out)
  file(STRINGS "${news_file}" lines)
  set(deb "")
  set(debian "")
  set(rpm "")
  set(entry_version "")
  set(newest "")
  # The sentinel heading closes the last entry.
  list(APPEND lines "## end (0000-00-00)")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) \\(([0-9-]+)\\)$")
      set(next_version ${CMAKE_MATCH_1})
      set(next_date ${CMAKE_MATCH_2})
      if(entry_version)
        if(NOT entry_items)
          message(FATAL_ERROR "${news_file}: release ${entry_version} lists no changes")
        endif()
        termflag_format_date(${entry_date} "%a, %d %b %Y %H:%M:%S +0000" deb_date)
        termflag_format_date(${entry_date} "%a %b %d %Y" rpm_date)
        string(APPEND deb "termflag (${entry_version}) unstable; urgency=medium\n\n"
               "${entry_deb}\n -- ${contact}  ${deb_date}\n\n")
        string(APPEND debian "termflag (${entry_version}-1) unstable; urgency=medium\n\n"
               "${entry_deb}\n -- ${contact}  ${deb_date}\n\n")
        string(APPEND rpm "* ${rpm_date} ${contact} - ${entry_version}-1\n${entry_rpm}\n")
      elseif(newest STREQUAL "")
        set(newest "${next_version} (${next_date})")
      endif()
      set(entry_version ${next_version})
      set(entry_date ${next_date})
      set(entry_deb "")
      set(entry_rpm "")
      set(entry_items 0)
    elseif(entry_version AND line MATCHES "^- (.+)$")
      string(APPEND entry_deb "  * ${CMAKE_MATCH_1}\n")
      string(APPEND entry_rpm "- ${CMAKE_MATCH_1}\n")
      math(EXPR entry_items "${entry_items} + 1")
    elseif(entry_version AND entry_items AND line MATCHES "^  +([^ ].*)$")
      string(APPEND entry_deb "    ${CMAKE_MATCH_1}\n")
      string(APPEND entry_rpm "  ${CMAKE_MATCH_1}\n")
    elseif(entry_version AND NOT line STREQUAL "")
      message(FATAL_ERROR "${news_file}: cannot read this line of release ${entry_version}: '${line}'")
    endif()
  endforeach()
  if(NOT newest STREQUAL "${version} (${release_date})")
    message(FATAL_ERROR "${news_file} must begin with the release being built, "
            "'## ${version} (${release_date})', but its newest entry is '${newest}'")
  endif()
  # The RPM changelog carries the trailing blank line of its last entry; rpmbuild wants none.
  string(STRIP "${rpm}" rpm)
  # Like dch, no blank line after the last entry.
  string(REGEX REPLACE "\n\n$" "\n" deb "${deb}")
  string(REGEX REPLACE "\n\n$" "\n" debian "${debian}")
  file(WRITE "${deb_out}" "${deb}")
  file(WRITE "${debian_out}" "${debian}")
  file(WRITE "${rpm_out}" "${rpm}\n")
endfunction()

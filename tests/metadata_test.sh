#!/usr/bin/env bash
# The packaging files are written by hand where their tools need them before any build
# (debian/changelog, the RPM build file), so each fact in them is checked here against its one
# home: the version, summary, home page and contact in CMakeLists.txt, the description in
# packaging/description.txt, and the change logs that the build makes from NEWS.md.
#
# usage: metadata_test.sh BUILD-DIR SOURCE-DIR, with TERMFLAG_VERSION, TERMFLAG_SUMMARY,
# TERMFLAG_CONTACT and TERMFLAG_HOMEPAGE in the environment.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/lib.sh"
usage="usage: metadata_test.sh BUILD-DIR SOURCE-DIR"
build=$(realpath "${1:?$usage}")
source=$(realpath "${2:?$usage}")
version=${TERMFLAG_VERSION:?}
summary=${TERMFLAG_SUMMARY:?}
contact=${TERMFLAG_CONTACT:?}
homepage=${TERMFLAG_HOMEPAGE:?}
rpm_build_file=$source/packaging/rpm/termflag.spec
debian=$source/packaging/debian
description=$(cat "$source/packaging/description.txt")

same() {  # what, found, expected
  [ "$2" = "$3" ] || fail "$1:"$'\n'"$(diff <(echo "$3") <(echo "$2"))"
}
field() {  # file, field name: the value of the first such field
  sed -n "s/^$2: *//p" "$1" | head -n 1
}

same "the RPM build file's Version" "$(field "$rpm_build_file" Version)" "$version"
same "the RPM build file's Summary" "$(field "$rpm_build_file" Summary)" "$summary"
same "the RPM build file's URL" "$(field "$rpm_build_file" URL)" "$homepage"
same "the RPM build file's %description (<: description.txt)" \
  "$(sed -n '/^%description$/,/^%prep$/p' "$rpm_build_file" | sed '1d;$d' | sed '${/^$/d}')" "$description"
same "the RPM build file's %changelog (<: made from NEWS.md)" \
  "$(sed -n '/^%changelog$/,$p' "$rpm_build_file" | sed 1d)" "$(cat "$build/doc/rpm-changelog")"

same "packaging/debian/changelog (<: made from NEWS.md)" "$(cat "$debian/changelog")" \
  "$(cat "$build/doc/debian-changelog")"
same "debian/control's Maintainer" "$(field "$debian/control" Maintainer)" "$contact"
same "debian/control's Homepage" "$(field "$debian/control" Homepage)" "$homepage"
same "debian/control's summary" "$(field "$debian/control" Description)" "$summary"
# The long description: each line indented by one space, a blank line written " .".
same "debian/control's long description (<: description.txt)" \
  "$(sed -n '/^Description:/,$p' "$debian/control" | sed '1d')" \
  "$(sed 's/^$/./; s/^/ /' <<<"$description")"
same "debian/copyright's Upstream-Contact" "$(field "$debian/copyright" Upstream-Contact)" "$contact"

finish "package metadata"

# shellcheck shell=bash
# Shared by the shell tests (source it from bash, after set -euo pipefail): how a test reports a
# failed check and a part it cannot run, how it ends, and the clean-up that runs however it ends.
# A test exits 0 when everything passed, 1 when anything failed, and 77 (the tests'
# SKIP_RETURN_CODE) when something it needs is not installed and nothing failed.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "tests/lib.sh is sourced by the shell tests in tests/; run one of those" >&2
  exit 2
fi

failures=0
skipped=0

# fail WHAT...: a check failed; the test goes on, and finish exits 1.
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# skip WHAT...: a part that cannot run here; finish exits 77 unless something failed.
skip() {
  echo "SKIP $*"
  skipped=$((skipped + 1))
}

# skip_all WHY...: nothing of the test can run here.
skip_all() {
  echo "SKIP: $*"
  exit 77
}

# need TOOL...: skips the whole test unless every tool is installed.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip_all "$tool is not installed"
  done
}

# finish NAME: the test's last line, and its exit status.
finish() {
  if ((failures)); then
    echo "$1: $failures failed"
    exit 1
  fi
  ((skipped == 0)) || exit 77
  echo "$1: ok"
  exit 0
}

# on_exit COMMAND: runs COMMAND (one shell word, evaluated then) when the test ends: when it
# exits, fails under set -e, or is interrupted. The last added runs first, so what a test starts
# last ends first; each runs whatever the others did.
lib_at_exit=()
on_exit() { lib_at_exit=("$1" "${lib_at_exit[@]}"); }
lib_run_at_exit() {
  local command
  for command in "${lib_at_exit[@]}"; do eval "$command" || true; done
}
trap lib_run_at_exit EXIT
# A signal exits, and so runs the clean-up above. (CTest ends a test that ran out of time with
# SIGKILL, which nothing can catch: it kills the test's child processes too, but not a daemon.)
trap 'exit 1' INT TERM HUP

# make_work [TEMPLATE]: a scratch directory in $work (from mktemp -d, with mktemp's TEMPLATE if
# given), removed at the end.
# shellcheck disable=SC2120,SC2016,SC2034  # TEMPLATE is optional; $work is read at the end
make_work() {
  work=$(mktemp -d ${1:+"$1"})
  on_exit 'rm -rf "$work"'
}

#!/usr/bin/env bash
# Runs ctest in a sanitized build folder: sanitized_ctest.sh BUILD_DIR [ctest arguments...].
# Every process the tests start (the test binary, each agent, the stand-ins inside the test
# binary) inherits the options below, so a sanitizer report from any of them lands in one
# directory as a file of its own; the run fails when one is there, whatever ctest says, and the
# reports are printed.
set -uo pipefail

build=${1:?usage: sanitized_ctest.sh BUILD_DIR [ctest arguments...]}
shift
# Outside the build folder, so that an agent running as nobody can write there too.
reports=$(mktemp -d "${TMPDIR:-/tmp}/zarvent-sanitizer.XXXXXX")
chmod 1777 "$reports"
trap 'rm -rf "$reports"' EXIT

export ASAN_OPTIONS="log_path=$reports/report:halt_on_error=1:detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$reports/report:halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="log_path=$reports/report:halt_on_error=1:second_deadlock_stack=1"

(cd "$build" && ctest "$@")
status=$?

found=$(find "$reports" -type f | sort)
if [ -n "$found" ]; then
  for report in $found; do
    echo "==== sanitizer report $(basename "$report")"
    cat "$report"
  done
  echo "sanitizer reports: $(echo "$found" | wc -l)" >&2
  exit 1
fi
echo "no sanitizer report"
exit "$status"

# shellcheck shell=bash
# What every shell test of the suite begins with, sourced: a work folder, removed at exit however
# the test ends, and `fail`, which says what failed and counts it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

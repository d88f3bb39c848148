#!/usr/bin/env bash
# The project's list of its own sources, away from git: found in the folders, build products and
# git's own files left out (a checkout without git), and an empty list a failure, never a pass.
# Usage: sources_test.sh SOURCE_DIR
set -u
source "$1/scripts/project.sh"
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

cd "$work" || exit 1
GIT_CEILING_DIRECTORIES=$(dirname "$PWD")
export GIT_CEILING_DIRECTORIES
mkdir -p driver build/x .git/hooks && touch driver/run.cpp build/x/made.cpp .git/hooks/sample.cpp
[ "$(sources '*.cpp')" = driver/run.cpp ] || fail "listed: $(sources '*.cpp')"
sources '*.h' >/dev/null 2>&1 && fail "an empty list passed"
[ "$failures" = 0 ] && echo "listed from the folders; an empty list fails"
exit $((failures != 0))

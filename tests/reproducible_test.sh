#!/usr/bin/env bash
# The comparison of two builds: a file that differs fails it and is named; the same tree passes.
# Usage: reproducible_test.sh SOURCE_DIR
set -u
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

cd "$work" || exit 1
mkdir -p one/p two/p
echo same >one/p/a && echo same >two/p/a && echo 1 >one/p/b && echo 2 >two/p/b
output=$("$1/scripts/reproducible.sh" --compare one two) && fail "a difference passed"
grep -q "FAILED: ./p/b differs" <<<"$output" || fail "not named: $output"
"$1/scripts/reproducible.sh" --compare one one >/dev/null || fail "the same tree failed"
[ "$failures" = 0 ] && echo "a difference fails, naming its file"
exit $((failures != 0))

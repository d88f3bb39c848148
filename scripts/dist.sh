#!/usr/bin/env bash
# Makes the source release build/dist/cputopo-VERSION.tar.gz, and its .sha256 beside it, from the
# committed tree alone: no build products, no ../shared, nothing uncommitted. Every file carries
# the last commit's time, and gzip stores no name or time, so the same commit always gives the
# same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(cputopo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "FAILED: no version in CMakeLists.txt" >&2; exit 1; }
mkdir -p build/dist
name=cputopo-$version
git archive --format=tar --prefix="$name/" HEAD | gzip -9n >"build/dist/$name.tar.gz"
(cd build/dist && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
echo "build/dist/$name.tar.gz"

# shellcheck shell=bash
# What the test scripts know of the project, sourced by scripts/test.sh and
# scripts/debian-13.sh: its pinned LLVM version and its own source files.

# The one LLVM version of the checks and the fuzz targets, named in CMakePresets.json; a
# failure when it is not there.
llvm_version() {
  local version
  version=$(sed -n 's/.*"CPUTOPO_LLVM_VERSION": "\([0-9]*\)".*/\1/p' CMakePresets.json)
  [ -n "$version" ] ||
    { echo "FAILED: no CPUTOPO_LLVM_VERSION in CMakePresets.json" >&2; return 1; }
  echo "$version"
}

# The project's own sources of the given patterns: from git in a checkout, else from the
# folders that hold them, but for the build's and git's own (a checkout where git is missing). An
# empty list is a failure, never a pass.
sources() {
  local found
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    found=$(git ls-files "$@")
  else
    local pattern names=()
    for pattern in "$@"; do
      names+=(${names[@]+-o} -path "./$pattern")
    done
    found=$(find . \( -path ./build -o -path ./.git \) -prune -o -type f \( "${names[@]}" \) \
              -print | sed 's|^\./||' | LC_ALL=C sort)
  fi
  [ -n "$found" ] || { echo "FAILED: no sources match $*" >&2; return 1; }
  echo "$found"
}

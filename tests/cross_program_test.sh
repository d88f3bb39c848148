#!/usr/bin/env bash
# The program built for another processor, under its emulator, prints the native build's report
# byte for byte.
# Usage: cross_program_test.sh NATIVE_PROGRAM PROGRAM EMULATOR...
set -uo pipefail
native=$("$1" | od -c) || { echo "FAIL: the native program failed"; exit 1; }
cross=$("${@:3}" "$2" | od -c) || { echo "FAIL: the program failed under its emulator"; exit 1; }
[ "$native" = "$cross" ] || { echo "FAIL: the reports differ"; exit 1; }
echo "the same report as the native build, byte for byte"

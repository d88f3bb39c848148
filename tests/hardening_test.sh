#!/usr/bin/env bash
# The built program carries the hardening it was built with, so that a change of flags that
# drops one fails here. Linux: a position-independent executable (DYN) with immediate binding
# and a read-only relocation segment, and, when static, no program interpreter; in the project's
# own functions the stack protector's canary and, on x86-64, endbr64 at their entries (glibc's
# static objects carry no CET note, so the note cannot be asked). Windows: ASLR, high entropy
# and NX in the PE header, and no build time.
# Usage: hardening_test.sh linux|windows PROGRAM STATIC_PIE(1|0) STATIC(1|0) PROCESSOR
set -u
kind=$1 program=$2 static_pie=$3 static=$4 processor=$5
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"
objdump=objdump
case $processor in
  aarch64) objdump=aarch64-linux-gnu-objdump ;;
  s390x) objdump=s390x-linux-gnu-objdump ;;
  i?86) objdump=i686-linux-gnu-objdump ;;
esac
[ "$kind" = windows ] && objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "FAIL: no $objdump to read the program with"; exit 1; }

if [ "$kind" = windows ]; then
  header=$("$objdump" -p "$program")
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -q "^[[:space:]]*$flag\$" <<<"$header" || fail "the PE header lacks $flag"
  done
  grep -q "^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970" <<<"$header" ||
    fail "the PE header carries a build time: $(grep '^Time/Date' <<<"$header")"
  [ "$failures" = 0 ] && echo "ASLR, high entropy, NX, and no build time"
  exit $((failures != 0))
fi

elf=$(readelf -W -h -l -d "$program")
plain_static=0
if [ "$static" = 1 ] && [ "$static_pie" = 0 ]; then
  echo "(this toolchain links no static PIE: the program is a plain static executable)"
  plain_static=1
  grep -q "Type:[[:space:]]*EXEC" <<<"$elf" || fail "not a static executable"
else
  grep -q "Type:[[:space:]]*DYN" <<<"$elf" || fail "not position-independent (type DYN)"
fi
if [ "$static" = 1 ]; then
  grep -q "INTERP" <<<"$elf" && fail "a static program with a program interpreter"
  grep -q "(NEEDED)" <<<"$elf" && fail "a static program that needs shared libraries"
fi
grep -q "GNU_RELRO" <<<"$elf" || fail "no GNU_RELRO segment"
# a plain static program has no dynamic section to bind
if [ "$plain_static" = 0 ]; then
  grep -qE "\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW" <<<"$elf" ||
    fail "no immediate binding (BIND_NOW)"
fi

# The project's own functions: each with a local whose address is taken, so that the strong stack
# protector guards it, and of external linkage, so that it is never inlined away.
for function in _Z18RunProcessorReportv _Z17ReadSysfsTopologyPKcRK10SysfsFilesR9LayerHeap; do
  code=$("$objdump" -d --no-show-raw-insn --disassemble="$function" "$program" | sed -n '/>:$/,$p')
  [ -n "$code" ] || { fail "$function is not in the program"; continue; }
  case $processor in
    x86_64)
      grep -q "%fs:0x28" <<<"$code" || fail "$function loads no stack canary"
      [ "$(sed -n '2p' <<<"$code" | awk '{ print $2 }')" = endbr64 ] ||
        fail "$function does not begin with endbr64"
      ;;
    aarch64)
      grep -q "<__stack_chk_fail>" <<<"$code" || fail "$function checks no stack canary"
      grep -qE "paciasp|bti" <<<"$code" || fail "$function has no branch protection"
      ;;
    *)
      grep -q "<__stack_chk_fail>" <<<"$code" || fail "$function checks no stack canary"
      ;;
  esac
done
[ "$failures" = 0 ] && echo "hardened as built"
exit $((failures != 0))

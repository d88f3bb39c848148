# The hardening that a careful distribution asks of every package, given to cputopo's own code
# whatever the compiler's defaults: a flag that the distribution's own flags already set is not
# given again, so that theirs stands. On Windows the linker's own ASLR, high-entropy and NX
# defaults stand, and the program carries no build time.
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

add_library(cputopo_hardening INTERFACE)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(given_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
set(given_link_flags "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}}")

# Adds the compile option unless a flag matching `given` is among the distribution's flags.
function(cputopo_harden_compile given option)
  if(NOT given_flags MATCHES "${given}")
    target_compile_options(cputopo_hardening INTERFACE ${option})
  endif()
endfunction()

if(WIN32)
  target_link_options(cputopo_hardening INTERFACE -Wl,--no-insert-timestamp)
  return()
endif()

cputopo_harden_compile("-f(no-)?stack-protector" -fstack-protector-strong)
cputopo_harden_compile("-f(no-)?stack-clash-protection" -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  cputopo_harden_compile("-fcf-protection" -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  cputopo_harden_compile("-mbranch-protection" -mbranch-protection=standard)
endif()
# _FORTIFY_SOURCE works only with optimisation, and the sanitizers check what it would.
if(NOT CPUTOPO_SANITIZE AND NOT CPUTOPO_FUZZ AND
   (given_flags MATCHES "-O[1-3sz]" OR build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$"))
  cputopo_harden_compile("_FORTIFY_SOURCE" -D_FORTIFY_SOURCE=2)
endif()
if(NOT given_link_flags MATCHES "-z,?now")
  target_link_options(cputopo_hardening INTERFACE -Wl,-z,relro,-z,now)
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# A self-contained program is a static PIE where the toolchain can link one (glibc's rcrt1.o),
# so that it is loaded at a random address too; elsewhere it stays a plain static program.
set(CPUTOPO_STATIC_LINK -static)
if(CPUTOPO_STATIC)
  check_linker_flag(CXX -static-pie CPUTOPO_HAVE_STATIC_PIE)
  if(CPUTOPO_HAVE_STATIC_PIE)
    set(CPUTOPO_STATIC_LINK -static-pie)
  else()
    message(STATUS "This toolchain cannot link a static PIE: the program is linked -static, "
                   "and is always loaded at the same address")
  endif()
else()
  target_link_options(cputopo_hardening INTERFACE -pie)
endif()

# Debian's hardening for the native programs, the set `dpkg-buildflags` gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all: stack protector on every function with an array or
# a local whose address is taken, fortified libc calls (checked sizes), position-independent
# executables, and the whole GOT read-only after start-up (full RELRO with immediate binding).
# Set here rather than read from dpkg-buildflags, so a build from source outside a Debian
# package gets the same programs as the package.
#
# Fortification needs optimisation: glibc ignores it (and warns) at -O0, so a Debug build goes
# without it, and so do the sanitizer builds, whose own checks replace it. The default build
# type (RelWithDebInfo, -O2), which the package is made from, has it.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(NOT KSW_SANITIZE)
  # -U first: compilers that define a level of their own would warn about a redefinition.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)

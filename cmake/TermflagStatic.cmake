# A static binary skips the dynamic loader and the C++ runtime's start-up, which is most of the
# time a run takes; distributions that prefer shared libraries can turn it off. It is the default
# wherever the toolchain can link a static C++ program at all (not on macOS, say, or without
# the static C and C++ libraries), and it is a static PIE (it relocates itself at start-up, so
# that the kernel can place it anywhere) wherever the C library can start one.
include(CheckCXXSourceCompiles)

set(termflag_static_test_program [[
  #include <string>
  int main(int argc, char **) { return static_cast<int>(std::to_string(argc).size()) - 1; }
]])

# Sets out_default to whether TERMFLAG_STATIC is on by default: whether a static C++ program links.
function(termflag_static_default out_default)
  if(NOT DEFINED TERMFLAG_STATIC)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    check_cxx_source_compiles("${termflag_static_test_program}" TERMFLAG_CAN_LINK_STATIC)
  endif()
  set(${out_default} ${TERMFLAG_CAN_LINK_STATIC} PARENT_SCOPE)
endfunction()

# Links target statically when TERMFLAG_STATIC is on: as a static PIE where the toolchain links
# one, with packed relocations where the C library reads them. Sets TERMFLAG_CAN_LINK_STATIC_PIE.
function(termflag_link_statically target)
  if(NOT TERMFLAG_STATIC)
    return()
  endif()
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("${termflag_static_test_program}" TERMFLAG_CAN_LINK_STATIC_PIE)
  if(NOT TERMFLAG_CAN_LINK_STATIC_PIE)
    message(STATUS "No static PIE with this toolchain: termflag is linked static, at a fixed address")
    target_link_options(${target} PRIVATE -static)
    return()
  endif()
  # A static PIE relocates itself at start-up. Packed relative relocations (DT_RELR) take a
  # fraction of the room, so there are fewer pages to read before main; glibc reads them from
  # 2.36 on, and an older one would start the binary unrelocated, so the check asks for that.
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie LINKER:-z,pack-relative-relocs)
  check_cxx_source_compiles("#include <features.h>
    #if !(__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 36))
    #error no packed relocations in this C library's static PIE
    #endif
    ${termflag_static_test_program}" TERMFLAG_CAN_PACK_RELOCATIONS
    FAIL_REGEX "pack-relative-relocs ignored")  # said by a linker that cannot pack them
  # Compiled as PIE, but linked without CMake's -pie, which would ask for the dynamic loader.
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
  target_compile_options(${target} PRIVATE -fPIE)
  target_link_options(${target} PRIVATE -static-pie)
  if(TERMFLAG_CAN_PACK_RELOCATIONS)
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
endfunction()

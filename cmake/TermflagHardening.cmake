# Hardening, for every build: stack protector, stack clash probes, control-flow protection
# (x86's indirect branch tracking and shadow stack, arm64's branch target identification and
# pointer authentication), the C library's checked variants of its calls, libstdc++'s bounds
# checks, position-independent code (so the kernel can place it anywhere), and relocations made
# read-only before main. Each option the
# toolchain does not know is left out. They go in front of the caller's own CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS, so that a distribution's flags come later and win where they differ.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

# CMake reads CXXFLAGS and LDFLAGS from the environment at the first configure, but not
# CPPFLAGS, where distributions put -D_FORTIFY_SOURCE among others: TERMFLAG_CPPFLAGS keeps it.
separate_arguments(cppflags UNIX_COMMAND "${TERMFLAG_CPPFLAGS}")
add_compile_options(${cppflags})

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(caller_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ${TERMFLAG_CPPFLAGS}")
set(hardening "")
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
        -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "TERMFLAG_HAS${flag}" has_flag)
  # -fcf-protection and -mbranch-protection=standard are each for their own processors only;
  # clang takes the other one's with nothing but a warning that it is unused, which -Werror
  # makes the check's failure.
  set(CMAKE_REQUIRED_FLAGS "")
  if(flag MATCHES "^-(fcf|mbranch)-protection")
    set(CMAKE_REQUIRED_FLAGS -Werror)
  endif()
  check_cxx_compiler_flag(${flag} ${has_flag})
  unset(CMAKE_REQUIRED_FLAGS)
  if(${has_flag})
    string(APPEND hardening " ${flag}")
  endif()
endforeach()
string(APPEND hardening " -D_GLIBCXX_ASSERTIONS")
# The C library checks its calls only in optimised code, and warns without optimisation. A
# caller that sets _FORTIFY_SOURCE (at whatever level) keeps it; the -U first silences the
# redefinition warning of a compiler that defines it by itself.
string(REGEX MATCHALL "(^| )-O[^ ]*" optimisation " ${caller_flags}")
list(POP_BACK optimisation last_optimisation)
if(last_optimisation MATCHES "-O([1-9sgz]|fast|$)" AND NOT caller_flags MATCHES "_FORTIFY_SOURCE"
   AND NOT TERMFLAG_FUZZ)
  string(APPEND hardening " -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
endif()
set(CMAKE_CXX_FLAGS "${hardening} ${CMAKE_CXX_FLAGS}")
# Where the tree was built stays out of the debug information (and so out of the build ID, which
# a stripped binary keeps), so that two builds in different directories make the same binary.
check_cxx_compiler_flag(-ffile-prefix-map=a=b TERMFLAG_HAS_FILE_PREFIX_MAP)
if(TERMFLAG_HAS_FILE_PREFIX_MAP)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()
check_linker_flag(CXX "LINKER:-z,relro,-z,now" TERMFLAG_HAS_RELRO_NOW)
if(TERMFLAG_HAS_RELRO_NOW)
  set(CMAKE_EXE_LINKER_FLAGS "-Wl,-z,relro,-z,now ${CMAKE_EXE_LINKER_FLAGS}")
endif()
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

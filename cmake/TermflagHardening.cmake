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
# debhelper has already appended CPPFLAGS to CXXFLAGS: a flag is added only where it is not there,
# so that each is on the command line once.
separate_arguments(cppflags UNIX_COMMAND "${TERMFLAG_CPPFLAGS}")
separate_arguments(cxxflags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
foreach(flag IN LISTS cppflags)
  if(NOT flag IN_LIST cxxflags)
    add_compile_options(${flag})
  endif()
endforeach()

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(caller_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ${TERMFLAG_CPPFLAGS}")
set(hardening "")
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
        -mbranch-protection=standard)
  # The caller's own choice of the same protection (another level of it, or none) stands alone.
  string(REGEX REPLACE "^-[fm](stack-protector|stack-clash-protection|cf-protection|branch-protection).*"
         "\\1" family "${flag}")
  if(" ${caller_flags}" MATCHES " -[fm](no-)?${family}")
    continue()
  endif()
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
# A caller that maps the paths itself keeps its own map: dpkg-buildflags maps the tree to ., and
# the RPM build file maps it to where its debugsource package puts the sources, which
# find-debuginfo finds there and would not find under ./src.
check_cxx_compiler_flag(-ffile-prefix-map=a=b TERMFLAG_HAS_FILE_PREFIX_MAP)
if(TERMFLAG_HAS_FILE_PREFIX_MAP AND NOT caller_flags MATCHES "-f(file|debug)-prefix-map=")
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()
check_linker_flag(CXX "LINKER:-z,relro,-z,now" TERMFLAG_HAS_RELRO_NOW)
if(TERMFLAG_HAS_RELRO_NOW)
  # Only what the caller's LDFLAGS lack (Debian's bring -z,relro without -z,now).
  set(relro_now "")
  foreach(keyword relro now)
    if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-z,${keyword}( |,|$)")
      string(APPEND relro_now ",-z,${keyword}")
    endif()
  endforeach()
  if(relro_now)
    string(REGEX REPLACE "^," "-Wl," relro_now "${relro_now}")
    set(CMAKE_EXE_LINKER_FLAGS "${relro_now} ${CMAKE_EXE_LINKER_FLAGS}")
  endif()
endif()
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Shared by the toolchain files next to it: a cross build with one of Debian's cross compilers
# (g++-TRIPLET, e.g. g++-s390x-linux-gnu), whose C and C++ libraries live in /usr/TRIPLET.
# The including file sets termflag_cross_triplet and CMAKE_SYSTEM_PROCESSOR, and
# termflag_cross_qemu (qemu's name for the machine) where the programs run under qemu-user; the
# packages take their architecture from the compiler's triplet.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${termflag_cross_triplet}-g++)
set(CMAKE_C_COMPILER ${termflag_cross_triplet}-gcc)
# Libraries, headers and packages come from the target's tree only, so that nothing built for
# the build machine (its libgtest, say) is linked in by mistake; programs are the build
# machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${termflag_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests start the target's programs as any others, which only works when binfmt_misc hands
# them to qemu. Without that, every test that starts one fails with "Exec format error", after
# minutes of it: so the registration is looked for here (in the project itself, not in each
# try_compile), and a build that insists on the tests
# stops without it.
get_property(termflag_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(termflag_cross_qemu AND NOT termflag_in_try_compile)
  set(termflag_qemu_registered FALSE)
  file(GLOB termflag_binfmt_entries /proc/sys/fs/binfmt_misc/*)
  foreach(entry IN LISTS termflag_binfmt_entries)
    get_filename_component(name ${entry} NAME)
    if(name STREQUAL "register" OR name STREQUAL "status")
      continue()
    endif()
    file(READ ${entry} contents)
    if(contents MATCHES "^enabled" AND contents MATCHES
       "interpreter [^\n]*(qemu-${termflag_cross_qemu}|/${termflag_cross_qemu}-binfmt)")
      set(termflag_qemu_registered TRUE)
    endif()
  endforeach()
  if(NOT termflag_qemu_registered)
    set(termflag_qemu_message
        "qemu is not registered with binfmt_misc for ${termflag_cross_qemu}, so the tests cannot "
        "start the programs they build: install qemu-user-static and binfmt-support (where "
        "/proc/sys/fs/binfmt_misc is mounted), or register "
        "/usr/lib/binfmt.d/qemu-${termflag_cross_qemu}.conf by hand")
    if(TERMFLAG_TESTS AND NOT TERMFLAG_TESTS STREQUAL "AUTO")
      message(FATAL_ERROR ${termflag_qemu_message})
    else()
      message(WARNING ${termflag_qemu_message})
    endif()
  endif()
endif()

# Shared by the toolchain files next to it: a cross build with one of Debian's cross compilers
# (g++-TRIPLET, e.g. g++-s390x-linux-gnu), whose C and C++ libraries live in /usr/TRIPLET.
# The including file sets termflag_cross_triplet and CMAKE_SYSTEM_PROCESSOR; the packages take
# their architecture from the compiler's triplet.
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

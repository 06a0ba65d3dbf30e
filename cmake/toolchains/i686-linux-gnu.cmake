# 32-bit x86: cmake --toolchain cmake/toolchains/i686-linux-gnu.cmake (apt-get install
# g++-i686-linux-gnu). An x86-64 Linux kernel runs the programs natively; the dynamically
# linked ones (the test suite) are started through the target's own dynamic loader, because
# the build machine has none for i386 in the usual place.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(termflag_cross_triplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/i686-linux-gnu/lib/ld-linux.so.2 --library-path
    /usr/i686-linux-gnu/lib)

# 64-bit IBM Z, big-endian: cmake --toolchain cmake/toolchains/s390x-linux-gnu.cmake
# (apt-get install g++-s390x-linux-gnu qemu-user-static). The programs run under qemu-user;
# the test suite is started through it with the target's libraries, and the programs the tests
# start in turn need qemu registered with binfmt_misc for s390x (binfmt-support does that), which
# configure checks.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(termflag_cross_triplet s390x-linux-gnu)
set(termflag_cross_qemu s390x)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static -L /usr/s390x-linux-gnu)

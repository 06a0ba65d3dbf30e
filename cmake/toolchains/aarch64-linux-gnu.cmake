# 64-bit Arm: cmake --toolchain cmake/toolchains/aarch64-linux-gnu.cmake (apt-get install
# g++-aarch64-linux-gnu qemu-user-static). The programs run under qemu-user; the test suite is
# started through it with the target's libraries, and the programs the tests start in turn need
# qemu registered with binfmt_misc for aarch64 (binfmt-support does that, or .ci/run's step).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(termflag_cross_triplet aarch64-linux-gnu)
set(termflag_cross_qemu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)

# 32-bit Arm, hard-float (Debian's armhf): cmake --toolchain
# cmake/toolchains/arm-linux-gnueabihf.cmake (apt-get install g++-arm-linux-gnueabihf
# qemu-user-static). Run under qemu-user, registered with binfmt_misc for arm, as for aarch64.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(termflag_cross_triplet arm-linux-gnueabihf)
set(termflag_cross_qemu arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabihf)

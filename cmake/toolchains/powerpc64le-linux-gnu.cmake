# 64-bit POWER, little-endian (Debian's ppc64el): cmake --toolchain
# cmake/toolchains/powerpc64le-linux-gnu.cmake (apt-get install g++-powerpc64le-linux-gnu
# qemu-user-static). Run under qemu-user, registered with binfmt_misc for ppc64le.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(termflag_cross_triplet powerpc64le-linux-gnu)
set(termflag_cross_qemu ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le-static -L /usr/powerpc64le-linux-gnu)

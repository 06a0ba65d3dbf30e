# 64-bit RISC-V: cmake --toolchain cmake/toolchains/riscv64-linux-gnu.cmake (apt-get install
# g++-riscv64-linux-gnu qemu-user-static). Run under qemu-user, registered with binfmt_misc for
# riscv64. qemu-user 7.2 (Debian 12's) does not block a handler's sa_mask while the handler
# runs, so one signal test that needs the kernel's delivery cannot pass under it.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(termflag_cross_triplet riscv64-linux-gnu)
set(termflag_cross_qemu riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64-static -L /usr/riscv64-linux-gnu)

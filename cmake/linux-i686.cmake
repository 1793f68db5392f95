# Linux, 32-bit x86, with the host's GCC and Debian's multilib runtime.
#
# Programs are linked with -mpc64: they set the x87 unit to double precision
# at start-up, as the Windows host editor runs it. The plug-in itself never
# touches the control word, so it is linked without.
#
# The programs run under qemu user emulation (the kernel need not run 32-bit
# code); CORV_QEMU_CPU picks the emulated processor at run time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -mpc64")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-i386.sh)

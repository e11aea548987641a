# Cross build for the phone's ABI: 32-bit ARM, hard-float EABI, with Debian's arm-linux-gnueabihf
# compilers. Libraries come from Debian's multiarch armhf packages (/usr/lib/arm-linux-gnueabihf);
# programs built here run on the host under qemu-arm, which CTest uses as the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(PELKORII_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${PELKORII_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PELKORII_CROSS_TRIPLE}-g++)
# The cross compiler's implicit directories do not name the multiarch directory, so CMake cannot
# infer it; the liblog lookup and find_package(GTest) both rely on it.
set(CMAKE_LIBRARY_ARCHITECTURE ${PELKORII_CROSS_TRIPLE})
# GCC notes that the passing of some records changed in GCC 7.1; every object here is built by one
# compiler, so the note says nothing about this build.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
# PELKORII_ARM_FPU picks another floating-point unit than the compiler's default (Debian's armhf:
# VFPv3-D16), e.g. neon-vfpv4 as many phones' 32-bit builds do; PELKORII_QEMU_CPU the CPU qemu-arm
# emulates for the programs (e.g. cortex-a15, which has it).
set(PELKORII_ARM_FPU "" CACHE STRING "-mfpu value of the cross build; empty: the compiler's default")
set(PELKORII_QEMU_CPU "" CACHE STRING "qemu-arm -cpu of the test runs; empty: qemu's default")
if(PELKORII_ARM_FPU)
  string(APPEND CMAKE_C_FLAGS_INIT " -mfpu=${PELKORII_ARM_FPU}")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -mfpu=${PELKORII_ARM_FPU}")
endif()

# Search the cross sysroot and the multiarch tree for libraries and headers, never the host's
# x86-64 directories; programs (cmake helpers, qemu) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PELKORII_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-arm runs the programs with the armhf loader and libraries of Debian's multiarch packages
# (libc6:armhf and friends under /lib/arm-linux-gnueabihf), the same glibc build the programs were
# linked against. No -L prefix: the cross sysroot's loader would meet the multiarch libc, and mixed
# glibc builds crash in the first pthread_create.
find_program(PELKORII_QEMU_ARM qemu-arm REQUIRED)
if(PELKORII_QEMU_CPU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELKORII_QEMU_ARM} -cpu ${PELKORII_QEMU_CPU})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELKORII_QEMU_ARM})
endif()

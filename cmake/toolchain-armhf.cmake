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

# Search the cross sysroot and the multiarch tree for libraries and headers, never the host's
# x86-64 directories; programs (cmake helpers, qemu) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PELKORII_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The loader and libc of the cross sysroot; libraries outside it (liblog, the multiarch gtest)
# are found by qemu on the host paths through the binaries' run paths.
set(PELKORII_QEMU_PREFIX /usr/${PELKORII_CROSS_TRIPLE} CACHE PATH "Library prefix handed to qemu-arm -L")
find_program(PELKORII_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELKORII_QEMU_ARM} -L ${PELKORII_QEMU_PREFIX})

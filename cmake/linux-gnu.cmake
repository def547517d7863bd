# Cross-builds greet as distributions do (dynamic glibc) for another of
# Debian's architectures, GREET_ARCH, with Debian's cross compiler
# (g++-<triplet>), and runs it under qemu's user emulator
# (qemu-user-static), which loads the target's C library from the cross
# compiler's tree.
include(${CMAKE_CURRENT_LIST_DIR}/LinuxArchitectures.cmake)
if(arch_is_host)
    message(FATAL_ERROR "${GREET_ARCH} is this machine's: use the default preset")
endif()

set(CMAKE_C_COMPILER ${gnu_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${gnu_triplet}-g++)

# Libraries, headers and packages come from the target's tree, never the
# host's; programs run on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${gnu_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /usr/${gnu_triplet})
endif()

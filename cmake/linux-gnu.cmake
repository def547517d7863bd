# Toolchain file: cross-builds greet linked as distributions do (dynamic
# glibc) for GREET_ARCH, another of Debian's architectures, with Debian's
# g++-<triplet>. Tests run it under qemu-user-static, which loads the
# target's C library from the cross compiler's tree.
#   cmake --preset linux-ARCH
include(${CMAKE_CURRENT_LIST_DIR}/LinuxArchitectures.cmake)
if(arch_is_host)
    message(FATAL_ERROR "${GREET_ARCH} is this machine's: use the default preset")
endif()

set(CMAKE_C_COMPILER ${gnu_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${gnu_triplet}-g++)

# Libraries, headers, packages from the target's tree; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${gnu_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /usr/${gnu_triplet})
endif()

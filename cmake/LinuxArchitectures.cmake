# Chooses the architecture the Linux toolchain files build for: GREET_ARCH,
# Debian's name of one in architectures.txt, by default this machine's.
# Sets gnu_triplet, musl_triplet and arch_is_host; for another architecture
# also the target system and QEMU_PROGRAM, its user emulator.
# Included by linux-gnu.cmake and linux-musl.cmake.
set(GREET_ARCH "" CACHE STRING "Debian's name of the architecture to build for")
# Try-compile projects read the toolchain file again and need the choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GREET_ARCH)

include(${CMAKE_CURRENT_LIST_DIR}/Architectures.cmake)
foreach(arch IN LISTS greet_architectures)
    if(NOT GREET_ARCH
            AND greet_${arch}_processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
        set(GREET_ARCH ${arch} CACHE STRING "" FORCE)
    endif()
endforeach()
if(NOT GREET_ARCH IN_LIST greet_architectures)
    list(JOIN greet_architectures " " known)
    message(FATAL_ERROR "GREET_ARCH is '${GREET_ARCH}', not one of the "
        "architectures in ${CMAKE_CURRENT_LIST_DIR}/architectures.txt: ${known}")
endif()
set(gnu_triplet ${greet_${GREET_ARCH}_triplet})
set(musl_triplet ${greet_${GREET_ARCH}_musl})

# Another architecture's programs run under qemu's user emulator. It is
# named outright: no binfmt handler is assumed.
if(greet_${GREET_ARCH}_processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
    set(arch_is_host ON)
else()
    set(arch_is_host OFF)
    set(CMAKE_SYSTEM_NAME Linux)
    set(CMAKE_SYSTEM_PROCESSOR ${greet_${GREET_ARCH}_processor})
    find_program(QEMU_PROGRAM qemu-${greet_${GREET_ARCH}_qemu}-static)
endif()

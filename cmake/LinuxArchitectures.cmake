# Reads the table of Linux architectures (architectures.txt) for the Linux
# toolchain files, which build for GREET_ARCH, Debian's name of one; it
# defaults to this machine's. Sets gnu_triplet, musl_triplet and
# arch_is_host, and for another architecture the target system and
# QEMU_PROGRAM, its user emulator.
set(GREET_ARCH "" CACHE STRING "Debian's name of the architecture to build for")
# Try-compile projects read the toolchain file again; they need the choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GREET_ARCH)

set(table ${CMAKE_CURRENT_LIST_DIR}/architectures.txt)
file(STRINGS ${table} rows REGEX "^[^# ]")
set(known)
foreach(row IN LISTS rows)
    string(REGEX MATCHALL "[^ ]+" fields "${row}")
    list(GET fields 0 arch)
    list(GET fields 3 processor)
    list(APPEND known ${arch})
    if(NOT GREET_ARCH AND processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
        set(GREET_ARCH ${arch} CACHE STRING "" FORCE)
    endif()
    if(arch STREQUAL GREET_ARCH)
        list(GET fields 1 gnu_triplet)
        list(GET fields 2 musl_triplet)
        list(GET fields 4 qemu_name)
        set(arch_processor ${processor})
    endif()
endforeach()
if(NOT gnu_triplet)
    list(JOIN known " " known)
    message(FATAL_ERROR "GREET_ARCH is '${GREET_ARCH}', not one of the "
        "architectures in ${table}: ${known}")
endif()

# Another architecture's programs run under qemu's user emulator, named
# outright: nothing here hands them to it by itself.
if(arch_processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
    set(arch_is_host ON)
else()
    set(arch_is_host OFF)
    set(CMAKE_SYSTEM_NAME Linux)
    set(CMAKE_SYSTEM_PROCESSOR ${arch_processor})
    find_program(QEMU_PROGRAM qemu-${qemu_name}-static)
endif()

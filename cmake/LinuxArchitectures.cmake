# Debian's release architectures, one line each: Debian's name, the triplet
# of Debian's cross compiler (g++-<triplet>), musl's triplet (musl-dev:<arch>),
# the processor as CMake names it, and qemu's user emulator
# (qemu-<emulator>-static). Included by the Linux toolchain files, which
# build for GREET_ARCH, Debian's name; it defaults to this machine's.
set(greet_architectures
    # Debian  cross compiler           musl                   CPU     qemu
    "amd64    x86_64-linux-gnu         x86_64-linux-musl      x86_64  x86_64"
    "arm64    aarch64-linux-gnu        aarch64-linux-musl     aarch64 aarch64"
    "armel    arm-linux-gnueabi        arm-linux-musleabi     arm     arm"
    "armhf    arm-linux-gnueabihf      arm-linux-musleabihf   arm     arm"
    "i386     i686-linux-gnu           i386-linux-musl        i686    i386"
    "mips64el mips64el-linux-gnuabi64  mips64el-linux-musl    mips64  mips64el"
    "mipsel   mipsel-linux-gnu         mipsel-linux-musl      mips    mipsel"
    "ppc64el  powerpc64le-linux-gnu    powerpc64le-linux-musl ppc64le ppc64le"
    "s390x    s390x-linux-gnu          s390x-linux-musl       s390x   s390x")

set(GREET_ARCH "" CACHE STRING "Debian's name of the architecture to build for")
# Try-compile projects read the toolchain file again; they need the choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GREET_ARCH)

foreach(line IN LISTS greet_architectures)
    string(REGEX MATCHALL "[^ ]+" fields "${line}")
    list(GET fields 0 arch)
    list(GET fields 3 processor)
    if(NOT GREET_ARCH AND processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
        set(GREET_ARCH ${arch} CACHE STRING "" FORCE)
    endif()
    if(arch STREQUAL GREET_ARCH)
        list(GET fields 1 gnu_triplet)
        list(GET fields 2 musl_triplet)
        list(GET fields 4 qemu_name)
        set(arch_processor ${processor})
        break()
    endif()
endforeach()
if(NOT gnu_triplet)
    message(FATAL_ERROR "GREET_ARCH is '${GREET_ARCH}', not one of Debian's "
        "architectures: amd64 arm64 armel armhf i386 mips64el mipsel ppc64el "
        "s390x")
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

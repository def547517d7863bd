# Toolchain file: a static-pie greet against musl libc, one binary for any
# Linux of GREET_ARCH (this machine's by default). Needs musl-dev:ARCH and,
# for another architecture, its cross compiler and qemu's user emulator.
#   cmake --preset portable   (or portable-ARCH)
# Debian has no C++ library for musl, and greet needs only <cstdio>: units
# compile against musl's headers behind libstdc++'s wrappers and link
# without libstdc++.
include(${CMAKE_CURRENT_LIST_DIR}/LinuxArchitectures.cmake)
set(musl_include /usr/include/${musl_triplet})
set(musl_lib /usr/lib/${musl_triplet})

if(arch_is_host)
    set(CMAKE_C_COMPILER gcc)
    set(CMAKE_CXX_COMPILER g++)
else()
    set(CMAKE_C_COMPILER ${gnu_triplet}-gcc)
    set(CMAKE_CXX_COMPILER ${gnu_triplet}-g++)
    if(QEMU_PROGRAM)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM})
    endif()
endif()

foreach(file IN ITEMS ${musl_include}/stdio.h ${musl_lib}/libc.a)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "musl for ${GREET_ARCH} is not installed "
            "(no ${file}): install Debian's musl-dev:${GREET_ARCH}")
    endif()
endforeach()

# compiler_output(VARIABLE ARG...): sets VARIABLE to what gcc ARG... prints.
function(compiler_output variable)
    execute_process(COMMAND ${CMAKE_C_COMPILER} ${ARGN}
        OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${variable} "${output}" PARENT_SCOPE)
endfunction()

# Include folders: libstdc++'s from the compiler's search list and the
# compiler's own (stddef.h), not glibc's.
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE compiler_verbose COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "#include <...> search starts here:\n(.*)End of search list"
    search_list "${compiler_verbose}")
string(REGEX MATCHALL "[^ \n]+" search_list "${CMAKE_MATCH_1}")
set(include_flags -nostdinc)
foreach(dir IN LISTS search_list)
    if(dir MATCHES "/c\\+\\+/")
        list(APPEND include_flags -isystem ${dir})
    endif()
endforeach()
compiler_output(compiler_include -print-file-name=include)
list(APPEND include_flags -isystem ${compiler_include})
# musl's headers come last, where glibc's would: the wrappers include_next them.
list(APPEND include_flags -isystem ${musl_include})
list(JOIN include_flags " " include_flags)

# libstdc++'s configuration header tests glibc's version macro; musl has
# none. No exceptions: without a C++ runtime there is nothing to unwind to.
set(CMAKE_CXX_FLAGS_INIT
    "${include_flags} '-D__GLIBC_PREREQ(major,minor)=0' -fno-exceptions")

# gcc's specs name only glibc's start files, so musl's go around the
# objects by hand. A static-pie when gcc can link one and musl has rcrt1.o
# (which relocates the program); else a plain static executable.
compiler_output(libgcc -print-libgcc-file-name)
compiler_output(specs -dumpspecs)
if(specs MATCHES "static-pie:[^}]*--no-dynamic-linker"
        AND EXISTS ${musl_lib}/rcrt1.o)
    set(GREET_LINKAGE static-pie)
    compiler_output(crtbegin -print-file-name=crtbeginS.o)
    compiler_output(crtend -print-file-name=crtendS.o)
    set(start ${musl_lib}/rcrt1.o)
else()
    set(GREET_LINKAGE static)
    compiler_output(crtbegin -print-file-name=crtbeginT.o)
    compiler_output(crtend -print-file-name=crtend.o)
    set(start ${musl_lib}/crt1.o)
endif()
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -${GREET_LINKAGE} -nostdlib ${start} ${musl_lib}/crti.o ${crtbegin} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -L${musl_lib} -Wl,--start-group -lc ${libgcc} -Wl,--end-group ${crtend} ${musl_lib}/crtn.o")

# What CMakeLists.txt reads: the C library linked in (GREET_LIBC,
# GREET_LIBC_LIBRARY; GREET_LINKAGE says how), whose copyright notice
# ships with greet (GREET_LINKED_LIBRARIES). No C++ library: no GoogleTest.
set(GREET_LIBC musl)
set(GREET_LIBC_LIBRARY ${musl_lib}/libc.a)
set(GREET_LINKED_LIBRARIES musl ${GREET_LIBC_LIBRARY})
set(GREET_NO_GOOGLETEST "Debian builds no C++ library for musl")

# Builds greet as a static-pie against musl libc instead of glibc, with the
# host's g++ and Debian's musl-dev, so that one binary runs on any x86-64
# Linux whatever its libraries. Debian builds no C++ library for musl;
# greet needs only <cstdio>, so the units are compiled against musl's C
# headers behind libstdc++'s header wrappers and linked with no libstdc++.
set(musl_triplet x86_64-linux-musl)
set(musl_include /usr/include/${musl_triplet})
set(musl_lib /usr/lib/${musl_triplet})

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

foreach(file IN ITEMS ${musl_include}/stdio.h ${musl_lib}/libc.a
        ${musl_lib}/rcrt1.o)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "musl for ${musl_triplet} is not installed "
            "(no ${file}): install Debian's musl-dev")
    endif()
endforeach()

# The compiler's own search list, less the C library's directories: what
# is left are libstdc++'s headers and the compiler's (stddef.h, ...).
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE compiler_verbose COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "#include <...> search starts here:\n(.*)End of search list"
    search_list "${compiler_verbose}")
string(REGEX MATCHALL "[^ \n]+" search_list "${CMAKE_MATCH_1}")
set(include_flags -nostdinc)
foreach(dir IN LISTS search_list)
    if(dir MATCHES "/c\\+\\+/|/gcc/")
        list(APPEND include_flags -isystem ${dir})
    endif()
endforeach()
# musl's headers come last, where glibc's would: the wrappers include_next them.
list(APPEND include_flags -isystem ${musl_include})
list(JOIN include_flags " " include_flags)

# libstdc++'s configuration header tests glibc's version macro; musl has
# none. No exceptions: without a C++ runtime there is nothing to unwind to.
set(CMAKE_CXX_FLAGS_INIT
    "${include_flags} '-D__GLIBC_PREREQ(major,minor)=0' -fno-exceptions")

# Link musl's start files around the objects by hand: rcrt1.o starts a
# static-pie and relocates it, which gcc's specs only name for glibc.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=crtbeginS.o
    OUTPUT_VARIABLE crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=crtendS.o
    OUTPUT_VARIABLE crtend OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -static-pie -nostdlib ${musl_lib}/rcrt1.o ${musl_lib}/crti.o ${crtbegin} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -L${musl_lib} -lc ${libgcc} ${crtend} ${musl_lib}/crtn.o")

# GREET_LIBC names a C library linked into greet: the executable is static,
# no C++ library can be linked (so no GoogleTest), and the C library's
# copyright notice travels with the binary.
set(GREET_LIBC musl)
set(GREET_LIBC_COPYRIGHT /usr/share/doc/musl-dev/copyright)

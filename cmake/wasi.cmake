# Toolchain file: builds greet.wasm for WASI, GREET_WASI_TARGET (wasm32-wasi,
# preview 1, as Debian's libraries are), with Debian's clang and lld against
# wasi-libc and libc++ (wasi-libc, libc++-dev-wasm32, libclang-rt-dev-wasm32).
# Tests run it under Node's WASI when nodejs is installed.
#   cmake --preset wasi
set(GREET_WASI_TARGET wasm32-wasi CACHE STRING "The WASI target triple")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GREET_WASI_TARGET)

# The platform file is greet's own (Platform/WASI.cmake).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/WasiRules.cmake)
set(CMAKE_SYSTEM_NAME WASI)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${GREET_WASI_TARGET})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${GREET_WASI_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${GREET_WASI_TARGET})
# The module is linked as a program, not tried as a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No exceptions: nothing in greet throws, and WASI preview 1 has no unwinding.
set(CMAKE_CXX_FLAGS_INIT -fno-exceptions)

# clang_prints(VARIABLE FLAG): what clang prints for FLAG and the target.
function(clang_prints variable flag)
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} --target=${GREET_WASI_TARGET} ${flag}
        OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${variable} "${output}" PARENT_SCOPE)
endfunction()

# The libraries clang links: the C library, whose stdio greet.wasm holds;
# the C++ library, which adds only its headers' inline code (see wasm-ld
# --trace), under the LLVM exception; compiler-rt's builtins, none needed.
# The first two's notices ship with the module (GREET_LINKED_LIBRARIES).
clang_prints(GREET_LIBC_LIBRARY -print-file-name=libc.a)
clang_prints(GREET_CXX_LIBRARY -print-file-name=libc++.a)
clang_prints(GREET_RUNTIME_LIBRARY -print-libgcc-file-name)
# clang prints a library it cannot find without a folder.
foreach(library IN ITEMS GREET_LIBC_LIBRARY GREET_CXX_LIBRARY
        GREET_RUNTIME_LIBRARY)
    if(NOT IS_ABSOLUTE "${${library}}" OR NOT EXISTS "${${library}}")
        message(FATAL_ERROR "${${library}} for ${GREET_WASI_TARGET} is not "
            "installed: install Debian's wasi-libc, libc++-dev-wasm32 and "
            "libclang-rt-dev-wasm32")
    endif()
endforeach()
set(GREET_LINKED_LIBRARIES
    wasi-libc ${GREET_LIBC_LIBRARY} libc++ ${GREET_CXX_LIBRARY})
set(GREET_LIBC wasi-libc)
set(GREET_LINKAGE static)
set(GREET_NO_GOOGLETEST "GoogleTest needs dup and mkstemp, which WASI lacks")

# Node's WASI runs the module (tests/program/wasi-run.mjs).
find_program(NODE_PROGRAM node)
if(NODE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${NODE_PROGRAM} --no-warnings
        ${CMAKE_CURRENT_LIST_DIR}/../tests/program/wasi-run.mjs)
endif()

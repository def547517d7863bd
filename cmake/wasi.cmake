# Builds greet as a WebAssembly module for WASI, GREET_WASI_TARGET
# (wasm32-wasi, preview 1, what Debian's libraries are built for), with
# Debian's clang and lld against wasi-libc and libc++ (wasi-libc,
# libc++-dev-wasm32, libclang-rt-dev-wasm32), and runs it under Node's
# WASI when nodejs is installed. One greet.wasm runs on every system and
# processor that a WASI runtime runs on.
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

# The libraries linked in, as clang finds them: the C library, the C++
# library (greet uses its headers) and compiler-rt's builtins. The C and
# C++ libraries' copyright notices, from their Debian packages, travel with
# the module.
# clang_prints(VARIABLE FLAG): what clang prints for the target, asked so.
function(clang_prints variable flag)
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} --target=${GREET_WASI_TARGET} ${flag}
        OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${variable} "${output}" PARENT_SCOPE)
endfunction()
clang_prints(GREET_LIBC_LIBRARY -print-file-name=libc.a)
clang_prints(GREET_CXX_LIBRARY -print-file-name=libc++.a)
clang_prints(GREET_RUNTIME_LIBRARY -print-libgcc-file-name)
if(NOT EXISTS "${GREET_RUNTIME_LIBRARY}")
    message(FATAL_ERROR "compiler-rt's builtins for ${GREET_WASI_TARGET} are "
        "not installed (no ${GREET_RUNTIME_LIBRARY}): install Debian's "
        "libclang-rt-dev-wasm32")
endif()
set(GREET_COPYRIGHTS)
set(linked wasi-libc ${GREET_LIBC_LIBRARY} libc++ ${GREET_CXX_LIBRARY})
while(linked)
    list(POP_FRONT linked name library)
    set(package)
    if(EXISTS "${library}")
        file(REAL_PATH ${library} library)
        execute_process(COMMAND dpkg-query -S ${library} ERROR_QUIET
            OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(REGEX REPLACE ":.*" "" package "${package}")
    endif()
    if(NOT package OR NOT EXISTS /usr/share/doc/${package}/copyright)
        message(FATAL_ERROR "${name} for ${GREET_WASI_TARGET} is not "
            "installed: install Debian's wasi-libc and libc++-dev-wasm32")
    endif()
    list(APPEND GREET_COPYRIGHTS ${name} /usr/share/doc/${package}/copyright)
endwhile()
set(GREET_LIBC wasi-libc)
set(GREET_LINKAGE static)
set(GREET_NO_GOOGLETEST "GoogleTest needs dup and mkstemp, which WASI lacks")

# Node's WASI runs the module (tests/wasi-run.mjs).
find_program(NODE_PROGRAM node)
if(NODE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${NODE_PROGRAM} --no-warnings
        ${CMAKE_CURRENT_LIST_DIR}/../tests/wasi-run.mjs)
endif()

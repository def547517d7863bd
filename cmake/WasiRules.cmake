# Names for a WASI build: greet.wasm and objects .o, as clang names them.
# CMake reads it after the compiler's own rules, which leave a system it
# does not know as neither Unix nor Windows (CMAKE_USER_MAKE_RULES_OVERRIDE
# in wasi.cmake).
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_CXX_OUTPUT_EXTENSION .o)
# At any -O but -O0, clang runs wasm-opt after the link if PATH has one,
# which changes the bytes; clang 14 has no --no-wasm-opt. A last -O0 on
# the link line stops it, and the objects are already compiled.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -O0")

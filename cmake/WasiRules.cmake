# Read after the compiler's own rules, which name a system CMake does not
# know as neither Unix nor Windows: a WASI module is greet.wasm, its
# objects .o, as clang names them.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_CXX_OUTPUT_EXTENSION .o)
# clang links at any -O but -O0 and then runs wasm-opt where PATH has one
# (binaryen's), which makes other bytes; clang 14 has no --no-wasm-opt. The
# objects are compiled by then, so a last -O0 leaves the link as it was and
# greet.wasm wasm-ld's own on every machine.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -O0")

# Read after the compiler's own rules, which name a system CMake does not
# know as neither Unix nor Windows: a WASI module is greet.wasm, its
# objects .o, as clang names them.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_CXX_OUTPUT_EXTENSION .o)

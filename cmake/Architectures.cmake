# The table of Linux architectures (architectures.txt), as its one reader,
# tools/architectures.sh, gives it: greet_architectures, Debian's names in
# the table's order, and for each ARCH of them greet_ARCH_triplet (the
# cross compiler's), greet_ARCH_musl (musl's), greet_ARCH_processor (as
# CMake names it) and greet_ARCH_qemu (qemu's name). Read once a project:
# the toolchain file's reading serves the build's too.
include_guard(GLOBAL)
find_program(BASH_PROGRAM bash)
if(BASH_PROGRAM)
    execute_process(
        COMMAND ${BASH_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/../tools/architectures.sh
                --cmake
        OUTPUT_VARIABLE greet_architecture_table COMMAND_ERROR_IS_FATAL ANY)
    cmake_language(EVAL CODE "${greet_architecture_table}")
endif()

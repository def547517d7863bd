# The tables of what greet is built for, as their one reader,
# lib/shell/architectures.sh, gives them. The Linux architectures
# (architectures.txt): greet_architectures, Debian's names in the table's
# order, and for each ARCH of them greet_ARCH_triplet (the cross
# compiler's), greet_ARCH_musl (musl's), greet_ARCH_processor (as CMake
# names it) and greet_ARCH_qemu (qemu's name). The systems beside Linux
# (systems.txt, greet_systems_table): greet_systems, their presets, and for
# each PRESET of them greet_system_PRESET_toolchain, _name (CMake's name of
# the system), _processor, _libc, _runner and _packages (the kinds of
# package, a list). Read once a project: the toolchain file's reading
# serves the build's too.
include_guard(GLOBAL)
set(greet_systems_table ${CMAKE_CURRENT_LIST_DIR}/systems.txt)
find_program(BASH_PROGRAM bash)
if(BASH_PROGRAM)
    execute_process(
        COMMAND ${BASH_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/../lib/shell/architectures.sh
                --cmake
        OUTPUT_VARIABLE greet_architecture_table COMMAND_ERROR_IS_FATAL ANY)
    cmake_language(EVAL CODE "${greet_architecture_table}")
endif()

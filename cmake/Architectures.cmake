# Reads the build tables through lib/shell/architectures.sh --cmake; sets:
#   greet_architectures  Debian's names of the Linux architectures
#                        (architectures.txt), and for each ARCH of them
#                        greet_ARCH_triplet, _musl, _processor, _qemu
#   greet_systems        the presets of the other systems (systems.txt),
#                        and for each PRESET greet_system_PRESET_toolchain,
#                        _name, _processor, _libc, _runner, _packages
# include(cmake/Architectures.cmake)
# What the toolchain file reads serves the build too: read once.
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

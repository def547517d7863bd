# Adds hardening flags to greet_options for ELF targets built with GCC or
# Clang: what Debian's and Fedora's compilers apply by default, plus full
# RELRO, binding at start-up and no executable stack. A flag the user's
# CXXFLAGS already choose is left to them.
# Included by CMakeLists.txt when GREET_OWN_FLAGS is ON.
if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF"
        OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(user_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")

# harden(PATTERN FLAG...): adds FLAGs unless the user's flags match PATTERN.
function(harden pattern)
    if(NOT user_flags MATCHES "${pattern}")
        target_compile_options(greet_options INTERFACE ${ARGN})
    endif()
endfunction()

# Fortified functions (printf becomes __printf_chk) need the optimizer and
# would hide calls from the sanitizers. -U first: a compiler may define it.
if(NOT GREET_SANITIZE)
    harden("_FORTIFY_SOURCE" $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:
        -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
endif()
harden("-f(no-)?stack-protector" -fstack-protector-strong)
harden("-f(no-)?stack-clash-protection" -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    harden("-f(no-)?cf-protection" -fcf-protection)
endif()

target_link_options(greet_options INTERFACE
    LINKER:-z,relro,-z,now,-z,noexecstack)

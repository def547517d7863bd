# The packages a build makes: a .deb and an .rpm from the distribution
# build, a tarball from the portable one, a zip on Windows. Also writes
# release-files, the record of every file of a release, which the tools
# read (lib/greet/record.py): no tool knows the names chosen here.
# Included by CMakeLists.txt. As a script, it writes the README's records:
#   cmake -DBUILDS=SYSTEM:ARCH:LIBC:NATIVE;... -DOUT=FILE -P Packaging.cmake
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
# The .rpm's release: the version of its packaging, as in its changelog.
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "The greet authors")
set(CPACK_PACKAGE_CONTACT "The greet authors <greet@example.org>")
# Summary and description: packaging/description's first line and the
# rest. The debhelper fixture's control reads the same file.
set(description ${CMAKE_CURRENT_LIST_DIR}/../packaging/description)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${description})
file(READ ${description} description)
string(REGEX MATCH "^([^\n]*)\n(.*[^\n])" description "${description}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_MATCH_1}")
set(CPACK_PACKAGE_DESCRIPTION "${CMAKE_MATCH_2}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

include(${CMAKE_CURRENT_LIST_DIR}/Architectures.cmake)

# greet_system_row(VARIABLE SYSTEM PROCESSOR): the preset of systems.txt's row.
function(greet_system_row variable system processor)
    # SYSTEM by greet's or CMake's name, PROCESSOR by CMake's or Debian's.
    # VARIABLE is empty when no row matches.
    string(TOLOWER "${system}" system)
    string(TOLOWER "${processor}" processor)
    if(greet_${processor}_processor)
        set(processor ${greet_${processor}_processor})
    endif()
    set(${variable} "" PARENT_SCOPE)
    foreach(preset IN LISTS greet_systems)
        string(TOLOWER ${greet_system_${preset}_name} name)
        if(name STREQUAL system
                AND greet_system_${preset}_processor STREQUAL processor)
            set(${variable} ${preset} PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

# greet_no_row(MODE SYSTEM PROCESSOR): message(MODE) that no row matches.
function(greet_no_row mode system processor)
    set(known)
    foreach(preset IN LISTS greet_systems)
        list(APPEND known
            "${greet_system_${preset}_name} on ${greet_system_${preset}_processor}")
    endforeach()
    list(JOIN known ", " known)
    if(NOT known)
        set(known "none read (lib/shell/architectures.sh reads it, with bash)")
    endif()
    message(${mode} "No row of ${greet_systems_table} is for "
        "'${system}' on '${processor}': greet is packaged for Linux "
        "(architectures.txt) and for ${known}")
endfunction()

# Each package kind of systems.txt: its CPack generator, extension, signing.
set(greet_kind_generator_zip ZIP)
set(greet_kind_extension_zip zip)
set(greet_kind_signing_zip authenticode)
set(greet_kind_generator_tarball TGZ)
set(greet_kind_extension_tarball tar.gz)
set(greet_kind_signing_tarball none)

# greet_packages(SYSTEM ARCH LIBC NATIVE): decides the files a build makes.
function(greet_packages system arch libc native)
    # SYSTEM: linux, or a row of systems.txt (windows, wasi). ARCH: Debian's
    # name or a processor's. LIBC: glibc, musl or the row's. NATIVE: built
    # on ARCH. Sets greet_package_generators, for each generator G
    # greet_package_file_G, _kind_G and _signing_G (none, rpm, authenticode),
    # and greet_package_stem, an archive's name without its extension.
    # rpm and Windows name the processor; the table has it by Debian's name.
    set(processor ${greet_${arch}_processor})
    if(NOT processor)
        set(processor ${CMAKE_SYSTEM_PROCESSOR})
    endif()
    if(NOT processor)
        set(processor ${arch})
    endif()
    set(base ${PROJECT_NAME}-${PROJECT_VERSION})
    if(NOT system STREQUAL "linux")
        # Named for the system and the processor; the kinds are the row's.
        greet_system_row(row ${system} ${processor})
        if(NOT row)
            greet_no_row(FATAL_ERROR ${system} ${processor})
        endif()
        set(generators)
        set(stem ${base}-${system}-${processor})
        foreach(kind IN LISTS greet_system_${row}_packages)
            set(generator ${greet_kind_generator_${kind}})
            if(NOT generator)
                message(FATAL_ERROR "${greet_systems_table} gives ${row} "
                    "the kind of package '${kind}', which Packaging.cmake "
                    "does not make: zip or tarball")
            endif()
            list(APPEND generators ${generator})
            set(file_${generator} ${stem}.${greet_kind_extension_${kind}})
            set(kind_${generator} ${kind})
            set(signing_${generator} ${greet_kind_signing_${kind}})
        endforeach()
    elseif(libc STREQUAL "glibc")
        # The .rpm only for this machine's architecture.
        set(generators DEB)
        set(file_DEB ${PROJECT_NAME}_${PROJECT_VERSION}_${arch}.deb)
        set(kind_DEB deb)
        set(signing_DEB none)
        if(native)
            list(APPEND generators RPM)
            set(file_RPM ${base}-${CPACK_RPM_PACKAGE_RELEASE}.${processor}.rpm)
            set(kind_RPM rpm)
            set(signing_RPM rpm)
        endif()
    else()
        # A greet with its C library linked in runs on any Linux: a tarball.
        set(generators TGZ)
        set(stem ${base}-linux-${arch})
        set(file_TGZ ${stem}.tar.gz)
        set(kind_TGZ tarball)
        set(signing_TGZ none)
    endif()
    set(greet_package_generators ${generators} PARENT_SCOPE)
    set(greet_package_stem ${stem} PARENT_SCOPE)
    foreach(generator IN LISTS generators)
        foreach(what IN ITEMS file kind signing)
            set(greet_package_${what}_${generator} ${${what}_${generator}}
                PARENT_SCOPE)
        endforeach()
    endforeach()
endfunction()

# Names of the files tools/release.sh makes beside the packages.
set(greet_release_file_source ${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
set(greet_release_file_sbom ${PROJECT_NAME}-${PROJECT_VERSION}.spdx.json)
set(greet_release_file_record ${PROJECT_NAME}-${PROJECT_VERSION}.buildinfo)

# greet_record(VARIABLE FILE FIELD VALUE...): appends FILE's deb822 record.
function(greet_record variable file)
    set(record "File: ${file}\n")
    while(ARGN)
        list(POP_FRONT ARGN field value)
        string(APPEND record "${field}: ${value}\n")
    endwhile()
    set(${variable} "${${variable}}${record}\n" PARENT_SCOPE)
endfunction()

# greet_package_records(VARIABLE SYSTEM ARCH LIBC [FIELD VALUE]...): appends.
function(greet_package_records variable system arch libc)
    # The records of what greet_packages() last decided; FIELDs after Libc.
    foreach(generator IN LISTS greet_package_generators)
        greet_record(${variable} ${greet_package_file_${generator}}
            Kind ${greet_package_kind_${generator}} Generator ${generator}
            System ${system} Architecture ${arch} Libc ${libc} ${ARGN}
            Signing ${greet_package_signing_${generator}})
    endforeach()
    set(${variable} "${${variable}}" PARENT_SCOPE)
endfunction()

# As a script: the records of the BUILDS, for the README's downloads.
if(CMAKE_SCRIPT_MODE_FILE)
    # The README writes VERSION for the version.
    set(PROJECT_NAME greet)
    set(PROJECT_VERSION VERSION)
    set(records)
    foreach(build IN LISTS BUILDS)
        string(REPLACE ":" ";" build ${build})
        list(GET build 0 system)
        list(GET build 1 arch)
        list(GET build 2 libc)
        list(GET build 3 native)
        greet_packages(${system} ${arch} ${libc} ${native})
        greet_package_records(records ${system} ${arch} ${libc})
    endforeach()
    file(WRITE ${OUT} "${records}")
    return()
endif()

# This build's system (linux, or one of systems.txt's), architecture and
# C library. On Linux: GREET_ARCH if a toolchain file sets it, else dpkg's;
# glibc unless a toolchain file sets GREET_LIBC. Elsewhere: the processor,
# by its Debian name where the table has one, and the row's C library.
string(TOLOWER ${CMAKE_SYSTEM_NAME} GREET_SYSTEM)
if(GREET_SYSTEM STREQUAL "linux")
    set(libc glibc)
    if(GREET_LIBC)
        set(libc ${GREET_LIBC})
    endif()
else()
    greet_system_row(row ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR})
    if(NOT row)
        # greet still builds and runs, but no record would be true:
        # cpack refuses, saying why.
        greet_no_row(WARNING ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR})
        file(WRITE ${PROJECT_BINARY_DIR}/no-package.cmake
            "message(FATAL_ERROR [[greet makes no package here: no row of "
            "${greet_systems_table} is for ${CMAKE_SYSTEM_NAME} on "
            "${CMAKE_SYSTEM_PROCESSOR}]])\n")
        set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/no-package.cmake)
        set(CPACK_GENERATOR TGZ)
        include(CPack)
        return()
    endif()
    set(libc ${greet_system_${row}_libc})
    if(GREET_LIBC AND NOT GREET_LIBC STREQUAL libc)
        message(FATAL_ERROR "The toolchain file links ${GREET_LIBC} in, "
            "where ${greet_systems_table} gives ${row} ${libc}")
    endif()
endif()
if(NOT GREET_SYSTEM STREQUAL "linux")
    string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} GREET_ARCH)
    foreach(arch IN LISTS greet_architectures)
        if(greet_${arch}_processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
            set(GREET_ARCH ${arch})
        endif()
    endforeach()
elseif(NOT GREET_ARCH)
    execute_process(COMMAND dpkg --print-architecture ERROR_QUIET
        OUTPUT_VARIABLE GREET_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT GREET_ARCH)
        string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} GREET_ARCH)
    endif()
endif()
if(CMAKE_CROSSCOMPILING)
    greet_packages(${GREET_SYSTEM} ${GREET_ARCH} ${libc} OFF)
else()
    greet_packages(${GREET_SYSTEM} ${GREET_ARCH} ${libc} ON)
endif()
if(greet_package_stem)
    set(CPACK_PACKAGE_FILE_NAME ${greet_package_stem})
endif()

if(GREET_SYSTEM STREQUAL "linux" AND NOT GREET_LIBC)
    # A cross-built .deb's Depends comes from readelf (PackageLayout.cmake).
    if(CMAKE_CROSSCOMPILING)
        set(CPACK_GREET_READELF ${CMAKE_READELF})
    else()
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()

    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${GREET_ARCH})
    # Fields CPack has no variable for; RepackArchives.cmake adds them.
    # Multi-Arch: foreign, as greet has no interface but the command.
    set(CPACK_GREET_DEBIAN_FIELDS "Multi-Arch: foreign")
    set(CPACK_DEBIAN_FILE_NAME ${greet_package_file_DEB})

    # rpm's own dependency generator finds what greet requires.
    set(CPACK_RPM_PACKAGE_SUMMARY ${PROJECT_DESCRIPTION}) # capitalized, as rpm's are
    set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
    set(CPACK_RPM_PACKAGE_LICENSE MIT)
    set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
    set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
    set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}")
    # Build time from SOURCE_DATE_EPOCH, what rpmbuild adds (build-id links)
    # clamped to it, no host name; staged files' times: PackageLayout.cmake.
    string(APPEND CPACK_RPM_SPEC_MORE_DEFINE "
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
    set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
        /usr/share/man /usr/share/man/man1 /usr/share/licenses)
    set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/changelog)
    set(CPACK_RPM_USER_FILELIST
        "%license /usr/share/licenses/${PROJECT_NAME}/LICENSE"
        "%doc /usr/share/doc/${PROJECT_NAME}/README.md")
    set(CPACK_RPM_FILE_NAME ${greet_package_file_RPM})

    # Compressed man page; each distribution's layout of docs and license.
    set(CPACK_GREET_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageLayout.cmake)
endif()

# Owner root, sorted entries, fixed modes and times in every archive.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/RepackArchives.cmake)

set(CPACK_GENERATOR ${greet_package_generators})
include(CPack)

# release-files: a record of every file this build and the release make:
# its kind, system, architecture, C library and linkage, compiler and
# signing. Compiler and C library are named by their Debian packages.
include(${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake)
if(libc STREQUAL "glibc")
    set(linkage dynamic)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so
        OUTPUT_VARIABLE GREET_LIBC_LIBRARY OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(libc STREQUAL "mingw-w64")
    set(linkage static)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libmsvcrt.a
        OUTPUT_VARIABLE GREET_LIBC_LIBRARY OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
    set(linkage static)
endif()
debian_package(compiler_package ${CMAKE_CXX_COMPILER})
debian_package(libc_package "${GREET_LIBC_LIBRARY}")
# Linked in beside the C library when a toolchain file names them: the
# C++ library, and the compiler's run-time library when not GCC's.
set(linked)
if(GREET_CXX_LIBRARY)
    debian_package(package ${GREET_CXX_LIBRARY})
    list(APPEND linked Cxx-Library-Package ${package})
endif()
if(GREET_RUNTIME_LIBRARY)
    debian_package(package ${GREET_RUNTIME_LIBRARY})
    list(APPEND linked Runtime-Package ${package})
endif()

set(records)
greet_package_records(records ${GREET_SYSTEM} ${GREET_ARCH} ${libc}
    Linkage ${linkage} Libc-Package ${libc_package} ${linked}
    Compiler ${compiler_package}
    Executable ${PROJECT_NAME}${CMAKE_EXECUTABLE_SUFFIX})
greet_record(records ${greet_release_file_source} Kind source
    Architecture source Signing none)
foreach(kind IN ITEMS sbom record)
    greet_record(records ${greet_release_file_${kind}} Kind ${kind}
        Architecture all Signing none)
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/release-files "${records}")
file(WRITE ${PROJECT_BINARY_DIR}/version.txt "${PROJECT_VERSION}\n")

# Packages: a .deb and a .rpm from the distribution build, a tarball from
# the portable one, a zip on Windows.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
# The .rpm's release, its packaging's own version (the changelog's too).
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "The greet authors")
set(CPACK_PACKAGE_CONTACT "The greet authors <greet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print a fixed two-part greeting")
set(CPACK_PACKAGE_DESCRIPTION [[
greet writes "Hello World!" and then "Hello Kivo!" to standard output,
23 bytes in a single write with no line end, and exits. It has no options
and ignores its arguments, environment and input. Its exit status is 0
when the whole greeting reached standard output and 1 when it did not.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# The processor as rpm and Windows name it; Linux packages are otherwise
# named for Debian's architecture: GREET_ARCH where a toolchain file sets
# it, dpkg's own otherwise.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(package_arch x86_64)
else()
    string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} package_arch)
endif()
if(NOT WIN32 AND NOT GREET_ARCH)
    execute_process(COMMAND dpkg --print-architecture ERROR_QUIET
        OUTPUT_VARIABLE GREET_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT GREET_ARCH)
        set(GREET_ARCH ${package_arch})
    endif()
endif()

# greet_package_generators: what CPack makes here (CPack's own variable
# does not survive it); greet_package_file_<GENERATOR>: each one's file.
if(WIN32)
    set(greet_package_generators ZIP)
    set(CPACK_PACKAGE_FILE_NAME
        ${PROJECT_NAME}-${PROJECT_VERSION}-windows-${package_arch})
    set(greet_package_file_ZIP ${CPACK_PACKAGE_FILE_NAME}.zip)
elseif(GREET_LIBC)
    # A greet with its C library linked in runs on any Linux: a tarball.
    set(greet_package_generators TGZ)
    set(CPACK_PACKAGE_FILE_NAME
        ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${GREET_ARCH})
    set(greet_package_file_TGZ ${CPACK_PACKAGE_FILE_NAME}.tar.gz)
else()
    # rpm is asked for this machine's architecture only. A cross-built
    # .deb's Depends comes from readelf (see PackageLayout.cmake).
    if(CMAKE_CROSSCOMPILING)
        set(greet_package_generators DEB)
        set(CPACK_GREET_READELF ${CMAKE_READELF})
    else()
        set(greet_package_generators DEB RPM)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()

    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${GREET_ARCH})
    # Fields CPack has no variable for, which RepackArchives.cmake adds:
    # greet is a program, with no interface a package of another
    # architecture could not use.
    set(CPACK_GREET_DEBIAN_FIELDS "Multi-Arch: foreign")
    set(CPACK_DEBIAN_FILE_NAME
        ${PROJECT_NAME}_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)
    set(greet_package_file_DEB ${CPACK_DEBIAN_FILE_NAME})

    # rpm's own dependency generator finds what greet requires.
    set(CPACK_RPM_PACKAGE_SUMMARY ${PROJECT_DESCRIPTION}) # capitalized, as rpm's are
    set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
    set(CPACK_RPM_PACKAGE_LICENSE MIT)
    set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
    set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
    set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}")
    # The build time and the files' times from SOURCE_DATE_EPOCH, and no
    # build host's name.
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
    set(CPACK_RPM_FILE_NAME
        ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}.${package_arch}.rpm)
    set(greet_package_file_RPM ${CPACK_RPM_FILE_NAME})

    # The man page compressed, and each distribution's layout of the
    # documentation and the license.
    set(CPACK_GREET_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageLayout.cmake)
endif()

# Owner root, sorted entries, fixed modes and times in every archive.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/RepackArchives.cmake)

set(CPACK_GENERATOR ${greet_package_generators})
include(CPack)

# What `cpack` makes here, one file a line, and the version, for tools that
# gather packages (tools/release.sh) without reading CPack's messages.
set(package_files)
foreach(generator IN LISTS greet_package_generators)
    list(APPEND package_files ${PROJECT_BINARY_DIR}/${greet_package_file_${generator}})
endforeach()
list(JOIN package_files "\n" package_files)
file(WRITE ${PROJECT_BINARY_DIR}/packages.txt "${package_files}\n")
file(WRITE ${PROJECT_BINARY_DIR}/version.txt "${PROJECT_VERSION}\n")
